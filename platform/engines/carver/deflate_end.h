#pragma once
// Where a raw deflate stream ends, found by inflating it (the output is only
// checksummed and dropped). Foreign data fails within a few bytes.
#include <cstdint>

#include "platform/engines/carver/data_window.h"

namespace carver {

struct deflate_result {
    uint64_t end = data_window::npos;  // first byte after the stream
    uint32_t crc = 0;                  // CRC-32 of the inflated data
    uint64_t out_size = 0;
};

deflate_result deflate_end(data_window& w, uint64_t pos, uint64_t limit);

}  // namespace carver
