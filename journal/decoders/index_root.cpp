#include "journal/decoders/index_root.h"

#include "journal/core/ntfs_layouts.h"
#include "journal/decoders/i30_entries.h"

namespace zentrel {
namespace {

// The value of an $INDEX_ROOT attribute: its own fields, then an index header.
namespace index_root_value {
constexpr uint64_t attribute_type = 0x00;
constexpr uint64_t index_header = 0x10;
}  // namespace index_root_value

}  // namespace

bool decode_index_root(byte_span value, uint64_t redo_flag) {
    // A large index keeps its entries in "INDX" buffers, decoded elsewhere.
    if (bytes_to_hex(slice_bytes(value, index_root_value::index_header + index_header::flags, 1)) == "01") return false;
    if (bytes_to_hex(slice_bytes(value, index_root_value::attribute_type, 4)) != "30000000") return false;
    // The entries are taken right after the index header, whatever its offset field says.
    return decode_i30_buffer(slice_bytes(value, index_root_value::index_header + index_header::size, value.size()),
                             false, redo_flag);
}

}  // namespace zentrel
