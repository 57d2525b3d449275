/*
 * Holds one process-wide set of tick sets, list views and a counter of request threads, built on
 * the first call of an accessor. Both views share a single set of file ticks, while folder ticks
 * are kept per catalogue. Resetting depends on order: the lists are cleared, the request threads
 * finish, and then the trees are emptied.
 */
#include "main/store/catalogue_views.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "main/store/catalogues.h"

namespace {

class request_threads {
public:
    void start(std::function<void()> body) {
        {
            // Counted before the thread exists, so a wait_idle called right after start cannot see
            // zero and return too early.
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, body = std::move(body)] {
            body();
            std::lock_guard lock(mutex_);
            if (--running_ == 0) idle_.notify_all();
        }).detach();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;  // guards running_
    std::condition_variable idle_;
    int running_ = 0;
};

struct views {
    // Declared before the views because they are built with a reference to it, and members are
    // built in order of declaration.
    tick_set ticks{main_catalogue().arena(), {&main_catalogue(), &sub_catalogue()}};
    file_list_view main{main_catalogue(), ticks};
    file_list_view sub{sub_catalogue(), ticks};
    folder_tick_set main_folders;
    folder_tick_set sub_folders;
    request_threads requests;
};

views& instance() {
    // Never destroyed: a worker may still be inside a pass at exit.
    static views* v = new views;
    return *v;
}

}  // namespace

file_list_view& list_view(int flag) { return flag == 0 ? instance().main : instance().sub; }

file_list_view& shown_list(int flag) {
    return flag == 0 || instance().main.search_mode() ? instance().main : instance().sub;
}

tick_set& record_ticks() { return instance().ticks; }

folder_tick_set& folder_ticks(int flag) { return flag == 0 ? instance().main_folders : instance().sub_folders; }

void run_request(std::function<void()> body) { instance().requests.start(std::move(body)); }

void reset_catalogues() {
    views& v = instance();
    v.main.clear();  // ends a running search at its next batch
    v.sub.clear();
    v.requests.wait_idle();
    main_catalogue().reset();
    sub_catalogue().reset();
    // Cleared a second time because a request still running during the wait may have set a new
    // root after the first clear.
    v.main.clear();
    v.sub.clear();
    v.ticks.clear();
    v.main_folders.clear();
    v.sub_folders.clear();
}
