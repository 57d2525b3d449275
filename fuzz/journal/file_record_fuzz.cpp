// File records, attribute records, $DATA headers, change-journal records and
// value updates as read from hostile redo and undo data: no crash, no hang,
// no read outside the input. The first byte picks the redo flag and the
// report mode; the rest is the data.
#include <cstddef>
#include <cstdint>

#include "journal/core/byte_fields.h"
#include "journal/core/parse_state.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/data_attribute.h"
#include "journal/decoders/file_record_decoder.h"
#include "journal/decoders/usn_records.h"
#include "journal/decoders/value_updates.h"

namespace {
void ignore(const char16_t*, const char*, const char*, const char*, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zentrel;
    if (size == 0) return 0;
    const uint64_t redo = data[0] & 1;
    const byte_span body(data + 1, size - 1);
    reset_parse_state();
    setup_parse_state();
    state.callback = ignore;
    state.report_mode = (data[0] >> 1) & 1;
    state.v.rec.current_mft_number = 40;
    state.v.rec.offset_in_mft = 56;

    decode_file_record(body, redo);
    decode_attribute_record(body, redo);
    decode_data_attribute(body, 0, redo);
    decode_data_attribute_named(body, 0, redo);
    if (decode_usn_records(body)) {
        // The deleted-file path: the entry stored, then settled.
        decode_usn_records(body);
    }
    op_update_resident_value(body, redo);
    op_set_new_attribute_sizes(body);
    op_update_mapping_pairs(body);
    // Extraction writes only into a debug folder, which fuzzing never names.
    op_update_non_resident_value(body);
    reset_parse_state();
    state.callback = nullptr;
    return 0;
}
