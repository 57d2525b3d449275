// Short names of reparse tags, as the $I30 debug rows show them.
#pragma once

#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

// The name of the tag held in its 4 stored bytes; "UNKNOWN(xxxxxxxx)" otherwise.
std::string reparse_tag_name(byte_span tag_bytes);

}  // namespace zentrel
