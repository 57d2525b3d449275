// MFT file records and single attribute records met in log records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Walks the attributes of a whole file record. -1 when the data is too short
// to be a file record or a decoder failed.
int64_t decode_file_record(byte_span data, uint64_t redo_flag);

// Names one attribute record in the record's target text and hands it to
// the decoder of its type.
void decode_attribute_record(byte_span data, uint64_t redo_flag);

}  // namespace zentrel
