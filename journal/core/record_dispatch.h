// Where each log record found by the page walker goes. The decoders hang off
// decode_log_record; until they are in place records are only counted.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Decodes one log record. A failure inside stays with this record: it is
// counted and the walk goes on. Only a decoder that sets the abort flag ends
// the parse.
void decode_log_record(byte_span record, uint64_t lsn_limit);

// Sees every record handed to decode_log_record (tests, until the decoders land).
using record_observer = void (*)(byte_span record, uint64_t lsn_limit, void* context);
void set_record_observer(record_observer observer, void* context);

}  // namespace zentrel
