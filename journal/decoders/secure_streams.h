// The $SDS stream of $Secure (entries holding self-relative security
// descriptors) and the "INDX" buffers of its $SII and $SDH indexes.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Walks the 4096-byte index blocks of $SII or $SDH data; nothing of them is kept.
void decode_secure_index_buffer(byte_span data);
// Reads one block's index header and returns its entries area without the
// 16-byte end entry (empty when the header describes none inside the block).
byte_span decode_secure_index_block(byte_span block);

// Decodes the ACLs of each self-relative descriptor in $SDS data, entry by
// entry (steps rounded up to 16 bytes), until an entry is not self-relative.
// The redo flag is not used.
void decode_sds_entries(byte_span data, uint64_t redo_flag);
// 0 when decoded, -1 when the descriptor is not self-relative.
int decode_sds_entry(byte_span entry);

}  // namespace zentrel
