#pragma once
// The natives that copy ticked files out to the user's folder.
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

kit::value native_disk_rec_array(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_rec_array2(frame& f, const std::vector<kit::value>& args);
