// Change-journal ($UsnJrnl:$J) records in UpdateNonResidentValue data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// True when the data was taken as change-journal records.
bool decode_usn_records(byte_span data);

}  // namespace zentrel
