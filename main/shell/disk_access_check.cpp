#include "main/shell/disk_access_check.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/os/disk_access.h"
#include "platform/os/disks.h"

namespace {

// Runs ask on a thread of its own; the window keeps painting and answering
// the desktop meanwhile. Where another thread runs the loop, this one just
// waits.
void while_the_loop_runs(const std::function<void()>& ask) {
    std::atomic<bool> done{false};
    std::thread asker([&] {
        ask();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    if (g_main_context_acquire(nullptr)) {
        while (!done) g_main_context_iteration(nullptr, TRUE);
        g_main_context_release(nullptr);
    }
    asker.join();
}

}  // namespace

bool ask_for_disk_access() {
    os::disk_access_result result;
    while_the_loop_runs([&] { result = os::request_disk_access(os::machine_disk_paths()); });
    if (!result.granted) spdlog::warn("disk access refused: {}", result.reason);
    return result.granted;
}

os::disk_access_state ask_for_one_disk(const std::string& path) {
    while_the_loop_runs([&] {
        int fd = os::open_disk_read_only(path);
        if (fd >= 0) ::close(fd);
    });
    const os::disk_access_state state = os::disk_access_of(path);
    if (state.decided && !state.granted) spdlog::warn("disk access refused: {}", state.reason);
    return state;
}

std::string disk_access_refusal_text() { return os::disk_access_refusal(); }
