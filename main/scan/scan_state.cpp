#include "main/scan/scan_state.h"

#include <chrono>
#include <thread>

#include "main/scan/vfile_table.h"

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
std::mutex callbacks_mutex;  // guards found_cb, progress_cb and scan_part
kit::value found_cb;
kit::value progress_cb;
std::shared_ptr<const part_t> scan_part;
std::mutex filter_mutex;  // guards filter
std::u16string filter;
}  // namespace

void set_scan_mode(int32_t mode) {
    std::lock_guard<std::mutex> lock(scan_mutex);
    scan_mode = mode;
}

void set_scan_callbacks(kit::value found, kit::value progress) {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    found_cb = std::move(found);
    progress_cb = std::move(progress);
}

kit::value found_callback() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return found_cb;
}

kit::value progress_callback() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return progress_cb;
}

bool found_callback_cleared() {
    std::lock_guard<std::mutex> lock(callbacks_mutex);
    return found_cb.is_int() && found_cb.get_int() == 0;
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
