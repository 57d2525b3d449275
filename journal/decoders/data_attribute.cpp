/*
 * Turns a $DATA attribute header into the stream texts of the current record and writes them as a
 * row of the DataRuns debug file. Both public decoders go through decode_stream, which fills the
 * texts, writes the row for redo data and turns an exception into the abort flag. The row is built
 * from shared state, not from arguments, so the texts must be set before write_data_runs_row is
 * called; the handlers for mapping pairs and new sizes rely on the same state.
 */
#include "journal/decoders/data_attribute.h"

#include <cstdio>

#include "journal/core/debug_outputs.h"
#include "journal/core/decimal_texts.h"
#include "journal/core/log_record_header.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"
#include "journal/decoders/attribute_readers.h"
#include "journal/decoders/found_files.h"

namespace zentrel {
namespace {

void read_stream(byte_span bytes, uint64_t offset) {
    auto& s = state.v.rec.data_stream;
    const byte_span resident = slice_bytes(bytes, offset + attribute_header::non_resident, 1);
    s.non_resident.assign(resident.begin(), resident.end());
    const uint64_t name_length = field_at(bytes, offset + attribute_header::name_length, 1);
    const uint64_t name_offset = field_at(bytes, offset + attribute_header::name_offset, 2);
    s.flags_text = stream_flags_text(slice_bytes(bytes, offset + attribute_header::flags, 2));
    if (name_length > 0) {
        s.stream_name = utf16_text(slice_bytes(bytes, offset + name_offset, 2 * name_length));
        replace_bars(s.stream_name);
    }
    const uint64_t kind = le_integer(resident);
    if (kind == 1) {
        // Read as signed, so a stored 0xFFF0 becomes -16 and shows up as such in the row, while
        // the test further down keeps it from being used as a position.
        const auto pairs_offset =
            static_cast<int16_t>(field_at(bytes, offset + attribute_header::mapping_pairs_offset, 2));
        s.mapping_pairs_offset_text = decimal_text(pairs_offset);
        s.compression_unit_text =
            decimal_text(static_cast<int16_t>(field_at(bytes, offset + attribute_header::compression_unit, 2)));
        s.file_size_text = unsigned_decimal_text(field_at(bytes, offset + attribute_header::data_size, 8));
        s.initialized_size_text =
            unsigned_decimal_text(field_at(bytes, offset + attribute_header::initialized_size, 8));
        // A negative offset would point before the attribute: no mapping pairs.
        s.mapping_pairs.clear();
        if (pairs_offset >= 0) {
            // The size of the whole buffer serves as the count, so the end of the pairs is not
            // worked out from the attribute.
            const byte_span pairs = slice_bytes(bytes, offset + static_cast<uint64_t>(pairs_offset), bytes.size());
            s.mapping_pairs.assign(pairs.begin(), pairs.end());
        }
    } else if (kind == 0) {
        // A resident stream has a single length, which stands for both sizes.
        s.file_size_text = s.initialized_size_text =
            unsigned_decimal_text(field_at(bytes, offset + attribute_header::value_length, 4));
    }
}

// Failures leave here as state.v.abort, not as an exception: callers of decode_data_attribute must
// look at the flag. Texts set before the failure stay in the state.
bool decode_stream(byte_span bytes, uint64_t offset, uint64_t redo_flag) {
    try {
        read_stream(bytes, offset);
        // Undo data holds the content from before the change, so it gets no row.
        if (redo_flag != 0) write_data_runs_row();
        return true;
    } catch (...) {
        state.v.abort = true;
        return false;
    }
}

}  // namespace

void decode_data_attribute(byte_span bytes, uint64_t offset, uint64_t redo_flag) {
    decode_stream(bytes, offset, redo_flag);
}

std::string decode_data_attribute_named(byte_span bytes, uint64_t offset, uint64_t redo_flag) {
    if (!decode_stream(bytes, offset, redo_flag)) return {};
    auto& s = state.v.rec.data_stream;
    // Clears what the undo data put into the state, or a later row could show old sizes and pairs
    // as current. The stream name is kept, since it is the result.
    if (redo_flag == 0) {
        s.non_resident.clear();
        s.flags_text.clear();
        s.mapping_pairs_offset_text.clear();
        s.compression_unit_text.clear();
        s.file_size_text.clear();
        s.initialized_size_text.clear();
        s.mapping_pairs.clear();
    }
    return s.stream_name;
}

void write_data_runs_row() {
    auto& v = state.v;
    auto& rec = v.rec;
    // Done before the test for a closed file, because the name goes into the record's state and
    // outlasts this row. The lookup can set the abort flag, and then no row is written.
    if (rec.current_mft_number > 0 && rec.record_name.empty()) {
        rec.record_name = known_reference_name();
        if (v.abort) return;
    }
    const debug_file& csv = state.data_runs_csv;
    if (csv.fd < 0 || csv.failed) return;
    const auto& s = rec.data_stream;
    // Room for "0x", 16 digits and the terminator. Offsets are padded to 8 digits: 4096 gives
    // 0x00001000.
    char offset[24];
    std::snprintf(offset, sizeof offset, "0x%08llx", static_cast<unsigned long long>(v.record_offset));
    write_csv_row(
        state.data_runs_csv,
        {offset, unsigned_decimal_text(static_cast<uint64_t>(rec.current_mft_number)), rec.base_reference_text,
         rec.record_name, unsigned_decimal_text(rec.current_lsn), operation_name(rec.redo_operation),
         operation_name(rec.undo_operation), unsigned_decimal_text(rec.offset_in_mft),
         unsigned_decimal_text(rec.attribute_offset), rec.si_usn_text, s.stream_name, s.flags_text,
         bytes_to_hex(s.non_resident), s.compression_unit_text, s.file_size_text, s.initialized_size_text,
         s.mapping_pairs_offset_text, bytes_to_hex(s.mapping_pairs)});
}

}  // namespace zentrel
