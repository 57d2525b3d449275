/*
 * Puts shared state into a known condition around each test and makes callbacks observable. A
 * recorder hands out callbacks that all write into one recording_fn, which a test can read or wait
 * on while other threads call it. Records go in through add_file, and names reads them back in the
 * order a list view shows them.
 */
#pragma once
// Shared by the list, tick and search tests: the process-wide catalogues
// emptied before each test, files added to "main", and a notify callback
// that records its calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/store/catalogue_views.h"
#include "main/store/catalogues.h"

// Each call recorded as the text of its argument: "true"/"false" for a
// list notice (search or not), "refresh" for a refresh.
class recording_fn {
public:
    void call(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
        wake_.notify_all();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    std::vector<std::string> calls() const {
        // Returns a copy made under the lock, so the caller can read it while more calls arrive.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // n is the total since construction, not a number of further calls, so calls made before the
    // wait count too. The result is false if the limit passes first.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> calls_;
};

struct recorder {
    std::shared_ptr<recording_fn> fn = std::make_shared<recording_fn>();
    list_notice notice() const {
        // The callback holds its own shared_ptr, so the recording_fn lives as long as the callback
        // does, even after the recorder is gone.
        return [f = fn](bool search) { f->call(search ? "true" : "false"); };
    }
    std::function<void()> refreshed() const {
        return [f = fn] { f->call("refresh"); };
    }
};

// The defaults let a test name only the fields it cares about. Designated initializers must follow
// this order.
struct new_file {
    std::u16string name;
    std::string date = "2023-05-01 12:00:00";
    uint64_t size = 100;
    std::u16string ext = u"jpg";
    std::u16string type = u"JPG";
    std::u16string raw_path = u"";
};

inline uint32_t add_file(std::u16string_view folder, const new_file& f) {
    file_node r;
    r.name = f.name;
    r.date = f.date;
    r.size = f.size;
    r.ext = f.ext;
    r.type = f.type;
    r.raw_path = f.raw_path;
    return main_catalogue().add(r, folder);
}

class catalogue_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_catalogues();
        list_view(0).set_notify({});
        list_view(1).set_notify({});
        change_both_options([](list_options& o) { o.reset(); });
    }
    void TearDown() override {
        // The callbacks go first here, so emptying the catalogues cannot call one left by the
        // finished test.
        list_view(0).set_notify({});
        list_view(1).set_notify({});
        reset_catalogues();
    }

    static std::vector<std::u16string> names(file_list_view& v) {
        std::vector<std::u16string> out;
        // Rows for which row_at gives nothing are skipped, so the result can be shorter than
        // size().
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto r = v.row_at(i)) out.push_back(r->name);
        return out;
    }
};
