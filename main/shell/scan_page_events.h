#pragma once
// A scan's events as the page hears them: the found, progress and done
// callbacks that a scan start was given, and the maps they are called with.
#include <memory>

#include "main/scan/scan_events.h"
#include "platform/kit/value.h"

// Callbacks that are not functions are held (and released with the scan)
// but never called.
std::shared_ptr<scan_event_sink> page_scan_events(kit::value found, kit::value progress, kit::value done);

// The maps the progress and done callbacks get.
kit::value scan_progress_map(const scan_progress& p);
kit::value scan_end_map(const scan_end& end);
