#include "main/shell/disk_access_check.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <thread>

#include "platform/os/disk_access.h"
#include "platform/os/disks.h"

bool ask_for_disk_access() {
    os::disk_access_result result;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        result = os::request_disk_access(os::machine_disk_paths());
        done = true;
        g_main_context_wakeup(nullptr);
    });
    // The window keeps painting and answering the desktop meanwhile; where
    // another thread runs the loop, this one just waits.
    if (g_main_context_acquire(nullptr)) {
        while (!done) g_main_context_iteration(nullptr, TRUE);
        g_main_context_release(nullptr);
    }
    asker.join();
    if (!result.granted) spdlog::warn("disk access refused: {}", result.reason);
    return result.granted;
}

std::string disk_access_refusal_text() { return os::disk_access_refusal(); }
