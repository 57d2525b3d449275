#pragma once
// The natives the pages call, by name and number of parameters.
#include <functional>

#include "platform/kit/host.h"

class frame;

kit::passport make_script_function_table(frame& f);

// Runs a native's body and turns any exception into an error value, so
// nothing escapes into the UI kit.
kit::value guard_native(const std::function<kit::value()>& body);
