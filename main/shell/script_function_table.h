#pragma once
// The natives the pages call, by name and number of parameters.
#include "platform/kit/host.h"

class frame;

kit::passport make_script_function_table(frame& f);
