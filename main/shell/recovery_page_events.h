#pragma once
// A recovery's events as the page hears them: each one a JSON text given
// to the callback that the recovery start was passed.
#include <string>

#include "main/recovery/recovery_events.h"
#include "platform/kit/value.h"

// The event's JSON text, its keys in the order the pages have always had.
std::string recovery_event_json(const recovery_event& e);

// Calls the callback with each event's text; empty when the callback is
// not a function, so no event is made.
recovery_callback recovery_page_events(kit::value callback);
