#pragma once
// The natives that copy ticked files out to the user's folder.
#include <cstdint>
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

kit::value native_disk_rec_array(frame& f, const std::vector<kit::value>& args);
kit::value native_disk_rec_array2(frame& f, const std::vector<kit::value>& args);

// The blob handles of the page's key array, in its order: integral numbers
// from 1 to 2^32 - 1 are handles, any other key is 0 (no record). Not an
// array: no keys.
std::vector<uint32_t> recovery_key_handles(const kit::value& keys);
