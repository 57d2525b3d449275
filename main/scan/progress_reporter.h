#pragma once
// The reporter thread of a scan: every 200 ms it turns the stage the driver
// set and the engine's counters into the scan's progress event.
#include <chrono>
#include <cstdint>

struct scan_state;

// 99.99 in single precision: the bar never shows 100 before the done call.
constexpr float progress_cap = 99.99f;

// The shown percent of one stage: base plus the done/total share of weight.
float stage_progress_percent(int32_t mode, int32_t base, int32_t weight, float stage_pct, uint64_t done,
                             uint64_t total);

// Starts the reporter of the scan state; it ends by itself once the state's
// stop is seen. The state outlives the reporter (the window owns it).
void start_progress_reporter(scan_state& state);
// After the scan's stop was set: waits until no reporter can call the page any
// more, at most limit; false when one still runs then.
bool wait_progress_reporters_end(std::chrono::milliseconds limit);
// Before a new scan clears the stop: ends every reporter still running,
// whatever the stop says, and waits for them, at most limit; false when one
// still runs then.
bool end_progress_reporters(std::chrono::milliseconds limit);
