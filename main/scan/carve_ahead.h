#pragma once
// The deep scan of a target started before its stage: the carver reads the
// disk while the file-system stages still walk their folders, and its hits
// are held back until the deep stage comes, so the builders see them in the
// same order, after the same records, as a pass run in its turn. One pass
// at a time, for the scan that runs.
#include "main/disks/disk_engine.h"
#include "main/scan/scan_state.h"

#include <cstddef>

// Held hits stay at or below hold_limit; past it the carver waits for room,
// so a long folder stage cannot grow them without end.
inline constexpr std::size_t carve_ahead_hold_limit = std::size_t{1} << 16;

// Starts the carver over the target on a thread of its own, hits held; a
// pause of the scan state holds the carver. False when nothing was started
// (no carved kinds, no engine slots); the deep stage then runs its pass itself.
bool start_carve_ahead(scan_state& state, const part_t& target, std::size_t hold_limit = carve_ahead_hold_limit);

// The deep stage has come: the held hits go to the raw-entry builder in
// order, later ones as they come. Returns when the pass has ended.
void release_carve_ahead();

// Stops a pass started ahead, drops what it held and waits for its thread;
// nothing when none runs.
void cancel_carve_ahead();

// True from the start of a pass until its release or cancel.
bool carve_ahead_holding();
// True until the pass has returned.
bool carve_ahead_passing();
// Hits held now.
std::size_t carve_ahead_held();

// A whole scan is stopping: a pass still holding drops its hits and stops
// waiting for room, so it sees the engines' stop at once.
void drop_carve_ahead_hits();
