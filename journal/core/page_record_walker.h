// Cuts a fixed-up journal page (with the bytes carried from earlier pages)
// into log records and hands them to decode_log_record.
#pragma once

#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Combined buffer: the page's 64-byte header, the carried tail of tail_length
// bytes, the rest of the page. Returns the unconsumed tail (a record that
// continues on the next page), as a part of combined; empty otherwise.
byte_span walk_page_records(byte_span combined, uint64_t tail_length);

// Searches bytes the walker could not take in order for records. The carver
// is not in yet: the call is only counted.
void carve_records(byte_span bytes, uint64_t lsn_limit, uint64_t base_offset);

}  // namespace zentrel
