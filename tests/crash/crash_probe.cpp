// Installs the main program's crash reporter and then fails as its first
// argument says, so a test can watch the report from outside.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/crash_guard.h"
#include "crash/crash_upload.h"
#include "platform/net/api_settings.h"
#include "platform/net/shared_state.h"
#include "platform/os/deployment_settings.h"

// Kept out of line and exported by name so the frames can be checked.
extern "C" __attribute__((noinline)) void probe_fault() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 7;
}

__attribute__((noinline)) void probe_abort() { std::abort(); }

__attribute__((noinline)) void probe_throw() { throw std::runtime_error("probe"); }

__attribute__((noinline)) int probe_deep(int depth) {
    if (depth == 0) probe_fault();
    volatile int keep = depth;  // read after the call, so the call stays a call
    int r = depth > 0 ? probe_deep(depth - 1) : 0;
    return r + keep;
}

volatile bool keep_going = true;

__attribute__((noinline)) int probe_overflow(int depth) {
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    return keep_going ? probe_overflow(depth + 1) + block[0] : 0;
}

namespace {

int crashing_callback(const crashlib::callback_info*) {
    probe_fault();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    store_api_server_settings(read_api_server_settings(deployment_setting));
    set_crash_os_version("Probe OS Build 1, 64-bit");
    {
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        goods_serial = "probe-serial";
        channel_serial = "015";
    }
    crash_guard_values values = main_crash_guard_values("");
    if (mode == "callback-crash") values.callback = crashing_callback;
    auto guard = std::make_unique<crash_guard>(values);
    if (!guard->installed()) return 3;

    if (mode == "segv") probe_fault();
    if (mode == "abort" || mode == "callback-crash") probe_abort();
    if (mode == "throw") probe_throw();
    if (mode == "deep") return probe_deep(40);
    if (mode == "overflow") return probe_overflow(0);
    if (mode == "thread") std::thread([] { probe_fault(); }).join();
    if (mode == "uninstalled") {
        guard.reset();
        probe_fault();
    }
    return 0;
}
