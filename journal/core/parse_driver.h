// One whole parse: set-up, the journal read, the page loop with fix-ups and
// continuity rules, pause and stop at page boundaries, and the orderly end.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"
#include "journal/core/zentrel.h"

namespace zentrel {

// A record longer than this, or one carried through more pages, is dropped
// rather than carried on.
constexpr uint64_t max_carried_tail_bytes = 64 * 1024;
constexpr uint64_t max_carried_tail_pages = 16;

// The parse of get_resp over journal bytes already in memory (also the entry
// for tests and benchmarks). Returns 0, 1 or -1 as get_resp does.
int parse_journal_bytes(byte_span image, int report_mode, void* context, parse_result_callback callback);

// The page loop over a journal image; the parse is set up already. Always ends
// the parse (finished flag set, state reset).
int walk_journal(byte_span image);

}  // namespace zentrel
