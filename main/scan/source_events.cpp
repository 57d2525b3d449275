#include "main/scan/source_events.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

std::mutex events_mutex;
std::condition_variable changed;
// Bumped by every notice: a notice that comes while done() is being asked
// is not lost, since the waiter only sleeps while the count is unchanged.
uint64_t notices = 0;  // guarded by events_mutex

}  // namespace

void notify_scan_sources() {
    {
        std::lock_guard lock(events_mutex);
        ++notices;
    }
    changed.notify_all();
}

bool wait_scan_sources(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds recheck) {
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard lock(events_mutex);
            seen = notices;
        }
        // Asked without the lock: done() takes the sources' own locks.
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(events_mutex);
        changed.wait_until(lock, std::min(deadline, now + recheck), [&] { return notices != seen; });
    }
}
