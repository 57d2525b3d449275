#pragma once
#include <functional>

#include "platform/kit/value.h"

// The start-up sequence of the main program; runner enters the UI loop and
// returns its exit code. Returns 0 at once when another instance runs.
int uimain(const std::function<int()>& runner);

// Loads the language tables as start-up does for the distribution profile
// (the archive must be open).
void load_start_languages(const kit::value& profile);
