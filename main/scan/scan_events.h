#pragma once
// Where a scan's news goes. The scan threads hand every event to one sink;
// the natives implement it over the page's callbacks, so the scan itself
// never holds a script value.
#include <cstdint>

#include "main/scan/scan_hooks.h"

// The reporter's figure, every 200 ms while a stage runs.
struct scan_progress {
    int32_t step = 0;       // the scan_mode code
    int32_t raw_step = -1;  // the carver's own step in the deep stage, else -1
    float percent = 0.0f;
    uint64_t current = 0;  // the engine's done counter
    scan_totals totals;
};

// A driver's end. The partition driver's end carries its last progress
// (stage 0 at the cap) as well.
struct scan_end {
    bool last_progress = false;
    scan_totals totals;
    // What reading the disk met during the scan: files on unreadable
    // sectors may be incomplete, and a disk that stopped answering ended
    // the scan early.
    uint64_t unreadable_sectors = 0;
    bool disk_gone = false;
    int read_error = 0;  // errno of the last failed read, 0 when none
    // The user stopped the scan before its end: it did not finish.
    bool stopped = false;
};

// Called on scan threads, never under a scan lock.
class scan_event_sink {
public:
    virtual ~scan_event_sink() = default;
    // The reporter's progress.
    virtual void progress(const scan_progress& p) = 0;
    // The partition driver's last progress, before the late sources settle.
    virtual void last_progress(const scan_totals& totals) = 0;
    // The driver's end.
    virtual void done(const scan_end& end) = 0;
};
