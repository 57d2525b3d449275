#include "main/scan/progress_reporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "main/scan/scan_hooks.h"
#include "main/scan/scan_state.h"

float stage_progress_percent(int32_t mode, int32_t base, int32_t weight, float stage_pct, uint64_t done,
                             uint64_t total) {
    float f = 0.0f;
    if (total != 0 && (mode == scan_mode_folders || mode == scan_mode_fast || mode == scan_mode_deep ||
                       mode == scan_mode_journal_wait))
        f = static_cast<float>(done) / static_cast<float>(total) * 100.0f * static_cast<float>(weight) / 100.0f;
    const float sum = static_cast<float>(base) + f;
    if (mode == scan_mode_folders) return stage_pct > 0.0f ? stage_pct : sum;
    if (mode == scan_mode_ending) return progress_cap;
    return std::min(progress_cap, sum);
}

namespace {

void report_once(scan_state& state) {
    const int32_t mode = state.mode.load();
    if (mode == scan_mode_idle) return;
    int32_t raw_step = -1;
    uint64_t done = 0, total = 0;
    const disk_engine& pair = scan_pair();
    if (mode == scan_mode_folders || mode == scan_mode_journal_wait) {
        done = total = 1;
    } else if (mode == scan_mode_fast && pair.loaded()) {
        if (pair.td().progress_total) total = pair.td().progress_total();
        if (pair.td().progress_done) done = pair.td().progress_done();
    } else if (mode == scan_mode_deep && pair.loaded()) {
        const helper_func_tbl_t& h = pair.helper();
        if (h.raw_total) total = h.raw_total();
        if (h.raw_done) done = h.raw_done();
        if (h.raw_step) raw_step = h.raw_step();
    }
    const float percent = stage_progress_percent(mode, state.progress_base.load(), state.progress_weight.load(),
                                                 state.stage_percent.load(), done, total);

    const scan_progress p{mode, raw_step, percent, done, read_scan_totals()};
    if (auto events = state.progress_callback()) events->progress(p);
}

}  // namespace

namespace {

// Each start bumps the generation, so a reporter that outlived its scan
// never reports beside the next one. The count of live reporters lets the
// end of a scan wait until none can call the page any more.
std::mutex reporter_mutex;
std::condition_variable reporter_changed;
uint64_t reporter_generation = 0;  // guarded by reporter_mutex
int live_reporters = 0;            // guarded by reporter_mutex

}  // namespace

void start_progress_reporter(scan_state& state) {
    uint64_t mine = 0;
    {
        std::lock_guard lock(reporter_mutex);
        mine = ++reporter_generation;
        ++live_reporters;
    }
    reporter_changed.notify_all();
    std::thread([mine, &state] {
        const auto over = [mine, &state] { return state.stop.load() || reporter_generation != mine; };
        std::unique_lock lock(reporter_mutex);
        for (;;) {
            if (reporter_changed.wait_for(lock, std::chrono::milliseconds(200), over)) break;
            lock.unlock();
            try {
                report_once(state);
            } catch (...) {
                // A failing page callback must not end the process.
            }
            lock.lock();
        }
        --live_reporters;
        lock.unlock();
        reporter_changed.notify_all();
    }).detach();
}

bool wait_progress_reporters_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(reporter_mutex);
    // The stop was set without this lock: wake the reporters to see it.
    reporter_changed.notify_all();
    return reporter_changed.wait_for(lock, limit, [] { return live_reporters == 0; });
}

bool end_progress_reporters(std::chrono::milliseconds limit) {
    {
        // No reporter's generation is the newest any more: each ends.
        std::lock_guard lock(reporter_mutex);
        ++reporter_generation;
    }
    return wait_progress_reporters_end(limit);
}
