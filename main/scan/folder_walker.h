#pragma once
// The folder walker: one walker thread per root folder collects the files
// below it; one consumer thread per group hands them on in batches.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs_finder {

struct file_t {
    std::u16string relative_path;  // from the root folder's own name on
    std::u16string full_path;
    uint64_t size = 0;
    std::string time;  // last-write time text, empty when unreadable
};

// Folders deeper than this below the root are not entered.
constexpr int max_walk_depth = 64;
constexpr std::size_t batch_size = 2000;

class finder_group;

class finder {
public:
    // Starts the walker thread at once; the thread shares the finder.
    static std::shared_ptr<finder> start(const std::u16string& root, std::shared_ptr<finder_group> group);

    std::vector<file_t> take(std::size_t max = batch_size);
    bool holds_entries();

    std::atomic<bool> done{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::u16string parent_path;

private:
    void walk(const std::string& native, int depth);
    std::mutex mutex_;  // guards entries_
    std::deque<file_t> entries_;
    std::weak_ptr<finder_group> group_;
};

class finder_group : public std::enable_shared_from_this<finder_group> {
public:
    void add(std::shared_ptr<finder> f);
    // The consumer loop; returns when stopped or when everything was delivered.
    void run(const std::function<void(file_t)>& callback);
    bool all_done();
    void set_stopped(bool v);
    void set_paused(bool v);
    // Walkers call it when they add entries or end, so the consumer wakes.
    void wake();

    std::atomic<bool> pass_done{true};
    std::atomic<bool> stopped{false};
    std::atomic<bool> paused{false};

private:
    std::vector<std::shared_ptr<finder>> snapshot();
    std::mutex mutex_;  // guards finders_ and the consumer's wait
    std::condition_variable wake_;
    std::vector<std::shared_ptr<finder>> finders_;
};

}  // namespace fs_finder
