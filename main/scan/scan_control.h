#pragma once
// Starting, pausing, resuming and stopping a scan: the work behind the
// scan natives, on the flags of the main window and the scan state.
#include <atomic>
#include <chrono>

#include "main/scan/scan_state.h"

// The main window's flags and scan state that a scan reads and writes; the
// window lives for the whole process.
struct scan_window {
    std::atomic<bool>& scanning;
    std::atomic<bool>& finished;
    // Holds the scan's one stop flag.
    scan_state& state;
};

// Resets the state for a new scan and starts its progress reporter. The
// caller has already checked that no scan runs.
void begin_scan(scan_window& w);
// A driver's last step: clears the window's scanning flag and wakes those
// waiting for the scan's end.
void end_scan(scan_window& w);
// Waits until the window's scanning flag is clear, at most limit; false when
// a scan still runs then.
bool wait_scan_end(scan_window& w, std::chrono::milliseconds limit);

// Every start and every stop lifts a pause, so a pause left behind never
// holds the next scan.
void pause_scan(scan_state& state);
void resume_scan(scan_state& state);
// disk_stop: stops walkers, the journal worker, the engines; sets the
// scan's stop flag. The natives pass wait_titles false: title extraction
// may take long to drain and the UI thread must not wait for it; the
// driver's own halt after the deep stage waits instead.
void stop_scan(scan_window& w, bool wait_titles = true);
// The end of every driver: the engines only.
void halt_scan(scan_state& state, bool wait_titles = true);
void stop_deep_scan(scan_state& state, bool wait_titles = true);
