#include "main/scan/scan_control.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "main/disks/engine_pairs.h"
#include "main/scan/carve_ahead.h"
#include "main/scan/fast_scan.h"
#include "main/scan/journal_link.h"
#include "main/scan/progress_reporter.h"
#include "main/scan/scan_state.h"
#include "main/scan/source_events.h"
#include "main/scan/title_extraction.h"

namespace {
// A journal worker is only told of pauses while a sync is outstanding.
bool journal_outstanding() { return !logfile_worker_done(); }

// The end of a scan: the flag is cleared under the mutex, so a waiter that
// saw it set is always woken.
std::mutex end_mutex;
std::condition_variable ended;
}  // namespace

void begin_scan(scan_window& w) {
    scan_state& s = w.state;
    // The last scan's reporter may have outlived its driver's short wait: it
    // ends before the stop is cleared, or it would report from this scan's
    // state beside the new one.
    if (!end_progress_reporters(std::chrono::minutes(1))) spdlog::warn("scan: a progress reporter did not end");
    resume_scan(s);
    // The last scan's end stopped its own stages: no stop of this one yet.
    s.stop = false;
    s.progress_weight = 100;
    s.progress_base = 0;
    s.stage_percent = 0.0f;
    s.scanned_entry_count = 0;
    start_progress_reporter(s);
    w.scanning = true;
}

void end_scan(scan_window& w) {
    {
        std::lock_guard<std::mutex> lock(end_mutex);
        w.scanning = false;
    }
    ended.notify_all();
}

bool wait_scan_end(scan_window& w, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(end_mutex);
    return ended.wait_for(lock, limit, [&] { return !w.scanning.load(); });
}

void pause_scan(scan_state& state) {
    state.pause = true;
    pause_title_extraction(true);
    if (auto g = current_finder_group()) g->set_paused(true);
    if (journal_outstanding()) pause_logfile_worker();
}

void resume_scan(scan_state& state) {
    if (auto g = current_finder_group()) g->set_paused(false);
    if (journal_outstanding()) resume_logfile_worker();
    pause_title_extraction(false);
    state.pause = false;
}

void stop_deep_scan(scan_state& state, bool wait_titles) {
    disk_engine& pair = scan_pair();
    // A deep-scan stop that comes before the deep stage is forgotten when
    // the stage's pass begins; a pass started ahead of the stage keeps
    // running the same way. A stop of the whole scan ends it.
    const bool whole_scan = state.stop.load();
    if (whole_scan) drop_carve_ahead_hits();
    if ((whole_scan || !carve_ahead_holding()) && pair.loaded() && pair.helper().raw_stop) pair.helper().raw_stop();
    if (wait_titles) stop_title_extraction();
}

void halt_scan(scan_state& state, bool wait_titles) {
    state.clear_callbacks();
    state.stop = true;
    disk_engine& pair = scan_pair();
    if (pair.loaded() && pair.td().stop_scan) pair.td().stop_scan();
    state.clear_callbacks();
    stop_deep_scan(state, wait_titles);
    // A driver waiting for its sources sees the stop at once.
    notify_scan_sources();
}

void stop_scan(scan_window& w, bool wait_titles) {
    if (auto g = current_finder_group()) g->set_stopped(true);
    if (journal_outstanding()) stop_logfile_worker();
    // Stop overrides pause: nothing may sit in a pause wait after a stop.
    w.state.pause = false;
    if (auto g = current_finder_group()) g->set_paused(false);
    w.state.stop = true;
    halt_scan(w.state, wait_titles);
}
