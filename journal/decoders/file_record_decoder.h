// MFT file records and single attribute records met in log records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// -1 when the data is not a file record.
int64_t decode_file_record(byte_span data, uint64_t redo_flag);
void decode_attribute_record(byte_span data, uint64_t redo_flag);

}  // namespace zentrel
