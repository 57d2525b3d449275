// UpdateRecordData records of the quota index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

void op_update_record_data(byte_span data, uint64_t redo_flag);

}  // namespace zentrel
