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

// Searches bytes the walker could not take in order for records, in 8-byte
// steps, and decodes what it finds with the LSN of the head it last read as
// the limit. A head outside the window starts a nested carving of the bytes
// from it on; at most 1800 carvings per page, each offset decoded once.
void carve_records(byte_span bytes, uint64_t lsn_limit, uint64_t base_offset);

}  // namespace zentrel
