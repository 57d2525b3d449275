#pragma once
// Process-wide scan state that the natives and the scan threads share.
// Flags and progress words are atomics polled without a lock; the stage code
// and every catalogue insertion go under scan_mutex; the callbacks and the
// partition being scanned are swapped whole under their own lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "main/disks/disk_engine.h"
#include "main/scan/scan_events.h"

// Entries the engines reported since the last scan start; written by the
// engines' entry callbacks, read by the pages' progress.
extern std::atomic<int64_t> scanned_entry_count;

// Stop and pause requests for every scan worker.
extern std::atomic<bool> scan_stop;
extern std::atomic<bool> scan_pause;
// Set by "--log": deep-scan hits are listed in list.txt of the state folder.
extern std::atomic<bool> log_list_enabled;

// Stage codes of scan_mode; the pages name them too (js/scan_modes.js).
enum : int32_t {
    scan_mode_ending = 0,
    scan_mode_folders = 1,
    scan_mode_fast = 2,
    scan_mode_deep = 3,
    scan_mode_idle = 4,
    scan_mode_journal_wait = 9,
};

// Guards scan_mode's writes and every insertion into the catalogues.
extern std::mutex scan_mutex;
extern std::atomic<int32_t> scan_mode;
extern std::atomic<int32_t> progress_base;
extern std::atomic<int32_t> progress_weight;
// Shown instead of the reporter's own figure in stage 1 when above 0.
extern std::atomic<float> stage_percent;

void set_scan_mode(int32_t mode);

// The scan's found and progress callbacks: the running job's event sink,
// set again by the drivers before each stage. A stop clears them.
void set_scan_callbacks(std::shared_ptr<scan_event_sink> events);
void clear_scan_callbacks();
// Where the reporter's progress goes; null when none or after a stop.
std::shared_ptr<scan_event_sink> progress_callback();
// True when a stop has cleared the callbacks: the builders' second stop
// signal.
bool found_callback_cleared();

// The partition being fast- or deep-scanned; builders take its indexes and
// root path, and the file-like table of the helper libraries reads its disk.
// A shared snapshot, so a disk-list refresh cannot free it.
void set_current_scan_part(std::shared_ptr<const part_t> part);
std::shared_ptr<const part_t> current_scan_part();

// The scan's path filter ('/' separators); empty for none.
void set_scan_path_filter(std::u16string text);
std::u16string scan_path_filter();

// Sleeps in 200 ms steps while paused; returns at once on a stop.
void wait_while_paused();
