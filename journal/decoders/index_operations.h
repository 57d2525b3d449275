// Handlers of the index operations of log records: single entries added or
// deleted, the entries a WriteEndOfIndexBuffer moves, and SetIndexEntryVcn.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

void op_index_entry(byte_span data, uint16_t operation, uint64_t redo_flag);

// 1 when the entry was accepted, -1 when rejected.
int decode_i30_entry(byte_span data, uint16_t operation, uint64_t redo_flag);

// True when the first entry was accepted.
bool decode_i30_buffer_tail(byte_span data, uint64_t redo_flag);

void op_set_index_entry_vcn(byte_span data);

}  // namespace zentrel
