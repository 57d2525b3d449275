// Change-journal ($UsnJrnl:$J) records in UpdateNonResidentValue data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// True when the data begins with a version 2.0 change-journal record that
// passes every check. A FILE_DELETE record names a deleted file: kept as one
// in report mode 0; in other modes reported when an index entry stored its
// name. Its stored name is removed from the found files always.
bool decode_usn_records(byte_span data);

// Names of the reason flags of a 4-byte field joined by "+"; empty otherwise.
std::string usn_reason_flags_text(byte_span field);

void clear_usn_texts();

}  // namespace zentrel
