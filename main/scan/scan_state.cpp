/*
 * Swaps shared values whole in the setters and hands out copies in the getters, so callers use
 * them without a lock. The sink changes together with its cleared flag, and the partition with the
 * helper libraries' disk reader. Pausing polls atomics instead.
 */
#include "main/scan/scan_state.h"

#include <chrono>
#include <thread>
#include <utility>

#include "main/disks/vfile_table.h"

// Takes the mutex itself, which is not recursive, so the caller must not already hold it.
void scan_state::set_mode(int32_t m) {
    std::lock_guard<std::mutex> lock(mutex);
    mode = m;
}

// The replaced sink is released after the lock: its last page callbacks
// go with it.
void scan_state::set_callbacks(std::shared_ptr<scan_event_sink> sink) {
    // Declared before the lock because locals are destroyed in reverse order.
    std::shared_ptr<scan_event_sink> old;
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    old = std::exchange(events_, std::move(sink));
    cleared_ = false;
}

void scan_state::clear_callbacks() {
    std::shared_ptr<scan_event_sink> old;
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    old = std::exchange(events_, nullptr);
    cleared_ = true;
}

// The returned copy keeps the sink alive even if a stop clears it meanwhile.
std::shared_ptr<scan_event_sink> scan_state::progress_callback() {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    return events_;
}

bool scan_state::found_callback_cleared() {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    return cleared_;
}

void scan_state::set_current_part(std::shared_ptr<const part_t> part) {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    // The helper libraries' file-like table reads the disk being scanned;
    // engine disks live as long as the process.
    vfile_set_reader(part ? part->disk : nullptr);
    part_ = std::move(part);
}

std::shared_ptr<const part_t> scan_state::current_part() {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    return part_;
}

// Stop is tested too, so a stopped scan does not wait for a resume.
void scan_state::wait_while_paused() {
    while (pause.load() && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void scan_state::set_path_filter(std::u16string text) {
    std::lock_guard<std::mutex> lock(filter_mutex_);
    filter_ = std::move(text);
}

std::u16string scan_state::path_filter() {
    std::lock_guard<std::mutex> lock(filter_mutex_);
    return filter_;
}
