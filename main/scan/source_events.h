#pragma once
// The scan's late sources (the folder walker, the journal worker link) and
// its stops announce here that something changed, so a driver waiting for
// them wakes at once instead of sleeping in fixed steps.
#include <chrono>
#include <functional>

// Wakes every waiter.
void notify_scan_sources();

// Waits until done() holds or the deadline passes; true when done() held.
// done() is asked at once, at every wake-up, and at least every recheck:
// some ends are never announced (a worker process that dies, a time limit).
bool wait_scan_sources(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds recheck = std::chrono::milliseconds(50));
