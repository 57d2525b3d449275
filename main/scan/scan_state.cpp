#include "main/scan/scan_state.h"

#include <chrono>
#include <thread>
#include <utility>

#include "main/disks/vfile_table.h"

std::atomic<int64_t> scanned_entry_count{0};
std::atomic<bool> scan_stop{false};
std::atomic<bool> scan_pause{false};
std::atomic<bool> log_list_enabled{false};
std::mutex scan_mutex;
std::atomic<int32_t> scan_mode{scan_mode_idle};
std::atomic<int32_t> progress_base{0};
std::atomic<int32_t> progress_weight{100};
std::atomic<float> stage_percent{0.0f};

namespace {
std::mutex callbacks_mutex;  // guards events, cleared and scan_part
std::shared_ptr<scan_event_sink> events;
bool cleared = false;
std::shared_ptr<const part_t> scan_part;
std::mutex filter_mutex;  // guards filter
std::u16string filter;
}  // namespace

void set_scan_mode(int32_t mode) {
    std::lock_guard<std::mutex> lock(scan_mutex);
    scan_mode = mode;
}

// The replaced sink is released after the lock: its last page callbacks
// go with it.
void set_scan_callbacks(std::shared_ptr<scan_event_sink> sink) {
    std::shared_ptr<scan_event_sink> old;
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    old = std::exchange(events, std::move(sink));
    cleared = false;
}

void clear_scan_callbacks() {
    std::shared_ptr<scan_event_sink> old;
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    old = std::exchange(events, nullptr);
    cleared = true;
}

std::shared_ptr<scan_event_sink> progress_callback() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return events;
}

bool found_callback_cleared() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return cleared;
}

void set_current_scan_part(std::shared_ptr<const part_t> part) {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    // The helper libraries' file-like table reads the disk being scanned;
    // engine disks live as long as the process.
    vfile_set_reader(part ? part->disk : nullptr);
    scan_part = std::move(part);
}

std::shared_ptr<const part_t> current_scan_part() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return scan_part;
}

void wait_while_paused() {
    while (scan_pause.load() && !scan_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void set_scan_path_filter(std::u16string text) {
    std::lock_guard<std::mutex> lock(filter_mutex);
    filter = std::move(text);
}

std::u16string scan_path_filter() {
    std::lock_guard<std::mutex> lock(filter_mutex);
    return filter;
}
