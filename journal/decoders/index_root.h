// $INDEX_ROOT values of $I30 indexes: the entries of a small folder's root.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

// True when the root's entries were decoded and the first was accepted.
bool decode_index_root(byte_span value, uint64_t redo_flag);

}  // namespace zentrel
