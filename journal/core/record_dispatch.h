// Decodes one log record: the LSN window and consistency checks, the header
// into the record state, target resolution, then the redo and the undo data
// to the decoder their operation codes call for.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Any failure inside sets the parse's abort flag, which ends the parse.
void decode_log_record(byte_span record, uint64_t lsn_limit);

// Empties the per-record values; the values that outlive a record stay.
void reset_record_state();

// Sees every record handed to decode_log_record, before it is decoded (tests).
using record_observer = void (*)(byte_span record, uint64_t lsn_limit, void* context);
void set_record_observer(record_observer observer, void* context);

}  // namespace zentrel
