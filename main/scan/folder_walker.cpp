/*
 * Walks folder trees on one detached thread per root and hands the regular files found to a
 * callback on the thread that calls run. Each walker queues its files under its own mutex and
 * wakes the group; run takes batches from all the queues and delivers them. Stop and pause are
 * atomic flags that both sides poll. A group is finished when its walkers have ended, their queues
 * are empty and the last batch has been delivered.
 */
#include "main/scan/folder_walker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "main/scan/source_events.h"
#include "platform/base/utf_convert.h"

namespace fs_finder {
namespace {

constexpr auto poll_step = std::chrono::milliseconds(200);

std::string local_time_text(time_t t) {
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text;
}

// The root's parent: a leading '.' dropped, then everything before the last
// separator without the separators that end it.
std::u16string parent_of(std::u16string root) {
    // "/home/u/Docs" gives "/home/u"; a root without a separator gives an empty parent.
    if (!root.empty() && root[0] == u'.') root.erase(0, 1);
    auto last = root.find_last_of(u"/\\");
    if (last == std::u16string::npos) return {};
    root.resize(last);
    while (!root.empty() && (root.back() == u'/' || root.back() == u'\\')) root.pop_back();
    return root;
}

}  // namespace

std::shared_ptr<finder> finder::start(const std::u16string& root, std::shared_ptr<finder_group> group) {
    auto f = std::make_shared<finder>();
    f->parent_path = parent_of(root);
    // Set before the thread starts, like parent_path, so the walker reads both without a lock. The
    // link is weak because the group owns its finders.
    f->group_ = group;
    std::string native = base::utf16_to_utf8(root);
    std::thread([f, native] {
        try {
            f->walk(native, 0);
        } catch (...) {
            // A walk that fails ends quietly; what it collected stays.
        }
        // Set after a failed walk too, or all_done would never become true; it comes before the
        // wake so that the woken consumer sees it.
        f->done = true;
        if (auto g = f->group_.lock()) g->wake();
    }).detach();
    return f;
}

void finder::walk(const std::string& native, int depth) {
    while (paused.load() && !stopped.load()) std::this_thread::sleep_for(poll_step);
    // The root is depth 0, so folders at depth 64 are still read and those at 65 are not.
    if (stopped.load() || depth > max_walk_depth) return;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return;
    std::vector<std::string> subfolders;
    while (dirent* d = ::readdir(dir)) {
        // Stop is checked at every entry, but pause only on entering a folder: a listing under way
        // runs to its end.
        if (stopped.load()) break;
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string path = native + (native.empty() || native.back() != '/' ? "/" : "") + name;
        struct stat st {};
        // lstat: a symbolic link is neither followed nor collected.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Entries without the owner's read bit are skipped, folders with all they hold.
        if (!(st.st_mode & S_IRUSR)) continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(std::move(path));
        } else if (S_ISREG(st.st_mode)) {
            file_t file;
            file.full_path = base::text_to_utf16(path);
            // With parent "/home/u", "/home/u/Docs/a.txt" becomes "/Docs/a.txt". The min keeps
            // substr from throwing if the parent is longer than the path.
            file.relative_path = file.full_path.substr(std::min(parent_path.size(), file.full_path.size()));
            file.size = static_cast<uint64_t>(st.st_size);
            file.time = local_time_text(st.st_mtim.tv_sec);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                entries_.push_back(std::move(file));
            }
            if (auto g = group_.lock()) g->wake();
        }
    }
    ::closedir(dir);
    // Subfolders after the listing, so no directory handle stays open per level.
    for (const auto& path : subfolders) {
        if (stopped.load()) return;
        walk(path, depth + 1);
    }
}

// Removes up to max entries, oldest first; the rest wait for the next call.
std::vector<file_t> finder::take(std::size_t max) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<file_t> out;
    while (!entries_.empty() && out.size() < max) {
        out.push_back(std::move(entries_.front()));
        entries_.pop_front();
    }
    return out;
}

bool finder::holds_entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !entries_.empty();
}

void finder_group::add(std::shared_ptr<finder> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    finders_.push_back(std::move(f));
}

// A copy, so that the group's mutex is not held while the finders are used.
std::vector<std::shared_ptr<finder>> finder_group::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finders_;
}

// Wakes both the consumer in run and whoever waits on the scan sources.
void finder_group::wake() {
    wake_.notify_all();
    notify_scan_sources();
}

void finder_group::set_stopped(bool v) {
    for (auto& f : snapshot()) f->stopped = v;
    stopped = v;
    wake();
}

void finder_group::set_paused(bool v) {
    for (auto& f : snapshot()) f->paused = v;
    paused = v;
    wake();
}

// The order matters: a walker that is done adds nothing more, so an empty queue seen after that
// stays empty. pass_done then tells whether entries already taken have reached the callback.
bool finder_group::all_done() {
    auto finders = snapshot();
    for (auto& f : finders)
        if (!f->done.load()) return false;
    // After a stop, entries left in the queues no longer count.
    if (stopped.load()) return true;
    for (auto& f : finders)
        if (f->holds_entries()) return false;
    return pass_done.load();
}

void finder_group::run(const std::function<void(file_t)>& callback) {
    for (;;) {
        while (paused.load() && !stopped.load()) std::this_thread::sleep_for(poll_step);
        if (stopped.load() || all_done()) return;
        std::vector<file_t> batch;
        // Cleared before the queues are emptied; otherwise all_done could see empty queues and
        // report the end while this batch is still undelivered.
        pass_done = false;
        for (auto& f : snapshot()) {
            auto part = f->take();
            for (auto& e : part) batch.push_back(std::move(e));
        }
        // Called with no lock held, so a slow callback does not block the walkers.
        for (auto& e : batch) callback(std::move(e));
        pass_done = true;
        // The driver's wait for the last sources asks all_done again.
        notify_scan_sources();
        if (batch.empty()) {
            // Nothing collected yet: wait for a walker's news, bounded.
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, poll_step);
        }
    }
}

}  // namespace fs_finder
