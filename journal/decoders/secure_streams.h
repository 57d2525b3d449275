// Entries of the $Secure streams: $SDS descriptors and $SII/$SDH index buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

void decode_secure_index_buffer(byte_span data);
void decode_sds_entries(byte_span data, uint64_t redo_flag);

}  // namespace zentrel
