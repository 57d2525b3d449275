#include "journal/decoders/index_root.h"

#include "journal/decoders/i30_entries.h"

namespace zentrel {

bool decode_index_root(byte_span value, uint64_t redo_flag) {
    // A large index keeps its entries in "INDX" buffers, decoded elsewhere.
    if (bytes_to_hex(slice_bytes(value, 28, 1)) == "01") return false;
    if (bytes_to_hex(slice_bytes(value, 0, 4)) != "30000000") return false;
    return decode_i30_buffer(slice_bytes(value, 32, value.size()), false, redo_flag);
}

}  // namespace zentrel
