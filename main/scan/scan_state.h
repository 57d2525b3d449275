#pragma once
// The state of the scans one window runs, shared by its natives, its scan
// threads, the progress reporter and the builders. The window owns it and
// hands it to each of them by reference.
// Flags and progress words are atomics polled without a lock; the stage code
// and every catalogue insertion go under mutex; the callbacks, the partition
// being scanned and the path filter are swapped whole under locks of their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "main/disks/disk_engine.h"
#include "main/scan/scan_events.h"

// Stage codes of scan_state::mode; the pages name them too (js/scan_modes.js).
enum : int32_t {
    scan_mode_ending = 0,
    scan_mode_folders = 1,
    scan_mode_fast = 2,
    scan_mode_deep = 3,
    scan_mode_idle = 4,
    scan_mode_journal_wait = 9,
};

struct scan_state {
    scan_state() = default;
    scan_state(const scan_state&) = delete;
    scan_state& operator=(const scan_state&) = delete;

    // Entries the engines reported since the scan started; written by the
    // engines' entry callbacks, read by the pages' progress.
    std::atomic<int64_t> scanned_entry_count{0};

    // The one stop request of the scan: the stop button, the window's
    // return to the start page, a lost disk and every driver's own end set
    // it; a new scan clears it.
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{false};
    // Set by "--log": deep-scan hits are listed in list.txt of the state folder.
    std::atomic<bool> log_list_enabled{false};

    // Guards mode's writes and every insertion into the catalogues.
    std::mutex mutex;
    std::atomic<int32_t> mode{scan_mode_idle};
    std::atomic<int32_t> progress_base{0};
    std::atomic<int32_t> progress_weight{100};
    // Shown instead of the reporter's own figure in stage 1 when above 0.
    std::atomic<float> stage_percent{0.0f};

    void set_mode(int32_t m);

    // The scan's found and progress callbacks: the running job's event sink,
    // set again by the drivers before each stage. A stop clears them.
    void set_callbacks(std::shared_ptr<scan_event_sink> events);
    void clear_callbacks();
    // Where the reporter's progress goes; null when none or after a stop.
    std::shared_ptr<scan_event_sink> progress_callback();
    // True when a stop has cleared the callbacks: the builders' second stop
    // signal (a deep-scan stop clears them without a stop of the scan).
    bool found_callback_cleared();

    // The partition being fast- or deep-scanned; builders take its indexes and
    // root path, and the file-like table of the helper libraries reads its disk.
    // A shared snapshot, so a disk-list refresh cannot free it.
    void set_current_part(std::shared_ptr<const part_t> part);
    std::shared_ptr<const part_t> current_part();

    // The scan's path filter ('/' separators); empty for none.
    void set_path_filter(std::u16string text);
    std::u16string path_filter();

    // Sleeps in 200 ms steps while paused; returns at once on a stop.
    void wait_while_paused();

private:
    std::mutex callbacks_mutex_;  // guards events_, cleared_ and part_
    std::shared_ptr<scan_event_sink> events_;
    bool cleared_ = false;
    std::shared_ptr<const part_t> part_;
    std::mutex filter_mutex_;  // guards filter_
    std::u16string filter_;
};
