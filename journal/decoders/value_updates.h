// Resident and non-resident value updates and extended attribute extraction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

void op_update_resident_value(byte_span data, uint64_t redo_flag);
void op_update_non_resident_value(byte_span data);

}  // namespace zentrel
