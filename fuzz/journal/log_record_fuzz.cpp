// Whole log records of any shape through the record dispatch and the
// carver, with the open attribute tables the input itself sets up: no crash,
// no hang, no read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "journal/core/byte_fields.h"
#include "journal/core/page_record_walker.h"
#include "journal/core/parse_state.h"
#include "journal/core/record_dispatch.h"

namespace {
void ignore(const char16_t*, const char*, const char*, const char*, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentrel;
    const byte_span input(data, size);
    reset_parse_state();
    setup_parse_state();
    state.callback = ignore;
    state.report_mode = 0;

    // The input as a run of records, each decoded with its own LSN as limit,
    // first as the walk would, then as carved records.
    for (uint64_t carved = 0; carved < 2; ++carved) {
        for (uint64_t at = 0; at < size && !state.v.abort;) {
            const uint64_t length = 0x30 + field_at(input, at + 0x18, 4);
            const byte_span record = slice_bytes(input, at, length);
            state.v.carving_depth = carved;
            decode_log_record(record, field_at(record, 0, 8));
            at += length;
        }
        state.v.abort = false;
    }
    carve_records(input, field_at(input, 0, 8), 0);
    reset_parse_state();
    state.callback = nullptr;
    return 0;
}
