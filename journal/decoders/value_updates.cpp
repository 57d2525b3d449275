/*
 * Applies journal records that overwrite part of an attribute value. A resident update is used
 * only for standard information, where the times it covers are decoded. A non-resident update
 * feeds a table of extended attribute rows: its bytes first go to the newest matching row that is
 * still short, and what remains is parsed as a new entry. The functions share the parse state, so
 * the current record's fields must be filled before either op runs.
 */
#include "journal/decoders/value_updates.h"

#include <algorithm>

#include "journal/core/debug_outputs.h"
#include "journal/core/decimal_texts.h"
#include "journal/core/journal_time.h"
#include "journal/core/parse_state.h"

namespace zentrel {
namespace {

// Cells of an extraction row.
enum extraction_column : size_t {
    mft_ref = 0,
    entry_size,
    entry_name,
    written,
    lsn,
    target_attribute,
    cluster_index,
    target_vcn,
    output_file_name
};

constexpr uint64_t standard_information_offset = 56;  // the first attribute of every file record
constexpr uint64_t largest_ea_entry = 0xFFFF;

// An extended attribute entry: the header, the name, a zero byte, the value.
namespace ea_entry {
constexpr uint64_t next_entry_offset = 0;
constexpr uint64_t name_length = 5;
constexpr uint64_t value_length = 6;
constexpr uint64_t name = 8;
}  // namespace ea_entry

void set_number(extraction_cell& cell, uint64_t number) {
    cell.number = number;
    cell.marker = 1;
}

void set_text(extraction_cell& cell, std::string text) {
    cell.text = std::move(text);
    cell.marker = 0;
}

uint64_t signed_cell(int64_t value) { return static_cast<uint64_t>(value); }

int64_t record_target_attribute() {
    const auto& t = state.v.rec.target_attribute;  // most significant byte first
    // Bytes 00 18 give 24, and FF FF gives -1 through the int16_t step; record_cluster_index reads
    // its two bytes in the opposite order.
    return static_cast<int16_t>(static_cast<uint16_t>(t[0] << 8 | t[1]));
}

int64_t record_cluster_index() {
    const auto& c = state.v.rec.cluster_index;
    return static_cast<int16_t>(static_cast<uint16_t>(c[0] | c[1] << 8));
}

int64_t record_target_vcn() { return static_cast<int32_t>(le_integer(state.v.rec.target_vcn)); }

bool extraction_on() { return state.debug && !state.debug_folder.empty(); }

// The newest row of the same file and target attribute, when it still
// waits for value bytes. Only these two cells identify it.
extraction_row_cells* unfinished_row() {
    auto& table = state.v.extractions;
    const uint64_t file = signed_cell(state.v.rec.saved_mft_number);
    const uint64_t attribute = signed_cell(record_target_attribute());
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (it->first == 0) break;
        auto& row = it->second;
        if (row[mft_ref].marker != 1 || row[mft_ref].number != file) continue;
        if (row[target_attribute].marker != 1 || row[target_attribute].number != attribute) continue;
        // A row is open only while 0 < written < entry_size. Both failure paths use this:
        // start_entry sets written to 0 and continue_row sets it to entry_size, so a value whose
        // file could not be written gets no more bytes.
        const bool open = attribute != 0 && row[entry_size].marker == 1 && row[written].marker == 1 &&
                          row[written].number > 0 && row[written].number < row[entry_size].number;
        // The newest match decides alone: when it is complete, older rows of the same file and
        // attribute are not tried.
        return open ? &row : nullptr;
    }
    return nullptr;
}

// Appends the next bytes of a value spread over records; returns how many
// bytes of the data belonged to it.
uint64_t continue_row(extraction_row_cells& row, byte_span data) {
    const uint64_t done = row[written].number;
    const uint64_t take = std::min<uint64_t>(row[entry_size].number - done, data.size());
    const uint64_t value_start = ea_entry::name + row[entry_name].text.size() + 1;
    // written counts the header, name and zero byte as well as the value. With a 4-byte name and a
    // 100-byte value the entry is 113 bytes and the value starts at 13; if the first record ended
    // after the name, at 12, the next one skips 1 byte and appends up to 100.
    const uint64_t skip = done < value_start ? std::min(value_start - done, take) : 0;
    const bool ok =
        append_debug_file(row[output_file_name].text, slice_bytes(data, skip, take - skip), max_extraction_file_size);
    // A value that cannot be written whole is not continued.
    row[written].number = ok ? done + take : row[entry_size].number;
    set_number(row[cluster_index], signed_cell(record_cluster_index()));
    set_number(row[target_vcn], signed_cell(record_target_vcn()));
    return take;
}

void start_entry(byte_span data) {
    auto& v = state.v;
    if (data.empty() || v.extractions.size() > max_extraction_rows) return;
    const uint64_t size = field_at(data, ea_entry::next_entry_offset, 4);
    if (size > largest_ea_entry) return;
    const uint64_t name_length = field_at(data, ea_entry::name_length, 1);
    const uint64_t value_length = field_at(data, ea_entry::value_length, 2);
    // A zero next-entry offset is refused here too, since no length is below it.
    if (value_length >= size) return;
    const byte_span raw_name = slice_bytes(data, ea_entry::name, name_length);
    if (raw_name.empty() || raw_name[0] == 0) return;
    // The whole name must be in this record: written then starts at 8 plus the name length or
    // more, so continue_row has at most the zero byte to skip.
    if (ea_entry::name + name_length > data.size()) return;

    const std::string name(raw_name.begin(), raw_name.end());
    const uint64_t whole = name_length + value_length + ea_entry::name + 1;
    const uint64_t row_key = v.extractions.empty() ? 1 : v.extractions.rbegin()->first + 1;
    auto& row = extraction_row(row_key);
    set_number(row[mft_ref], signed_cell(v.rec.saved_mft_number));
    set_number(row[entry_size], whole);
    set_text(row[entry_name], name);
    set_number(row[written], std::min<uint64_t>(whole, data.size()));
    set_number(row[lsn], v.rec.current_lsn);
    set_number(row[target_attribute], signed_cell(record_target_attribute()));
    set_number(row[cluster_index], signed_cell(record_cluster_index()));
    set_number(row[target_vcn], signed_cell(record_target_vcn()));
    set_text(row[output_file_name], extraction_file_name(v.rec.saved_mft_number, name, v.rec.current_lsn));
    // No file is made here; written stays at 8 plus the name length, below entry_size, so the next
    // record can continue the row.
    if (ea_entry::name + name_length == data.size()) return;  // header and name only
    const byte_span value = slice_bytes(data, ea_entry::name + name_length + 1, value_length);
    if (!append_debug_file(row[output_file_name].text, value, max_extraction_file_size)) row[written].number = 0;
}

}  // namespace

void op_update_resident_value(byte_span data, uint64_t redo_flag) {
    auto& rec = state.v.rec;
    if (redo_flag == 0) return;
    if (rec.offset_in_mft == standard_information_offset || rec.target_text == "$STANDARD_INFORMATION") {
        decode_partial_standard_information(data);
        if (!state.v.abort) rec.target_text = "$STANDARD_INFORMATION";
    }
}

void decode_partial_standard_information(byte_span data) {
    // The four times lead the value; the update covers the value from
    // attribute_offset on. Nothing else of the value is used.
    const uint64_t start = state.v.rec.attribute_offset;
    constexpr uint64_t time_size = 8, time_count = 4;
    for (uint64_t at = 0; at < time_count * time_size; at += time_size) {
        // Only times lying whole inside the update are read. With attribute_offset 8 and 16 bytes
        // of data, the second and third times are read at data offsets 0 and 8, while the first
        // lies before the update and the fourth past its end.
        if (at < start || at - start + time_size > data.size()) continue;
        utc_to_local_filetime(field_at(data, at - start, 8));
    }
}

void op_update_non_resident_value(byte_span data) {
    if (!extraction_on()) return;
    uint64_t taken = 0;
    if (extraction_row_cells* row = unfinished_row()) {
        taken = continue_row(*row, data);
        if (taken >= data.size()) return;
    }
    start_entry(slice_bytes(data, taken, data.size()));
}

std::string extraction_file_name(int64_t mft_number, std::string_view ea_name, uint64_t lsn) {
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char ch : ea_name) {
        // Without the unsigned step a byte from 0x80 up could be negative and index hex out of
        // range.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        const size_t width = plain ? 1 : 3;
        // Checked before appending, so a %hh group is never split: at 94 characters another
        // escaped byte would make 97 and ends the name, while a plain one still fits.
        if (escaped.size() + width > max_escaped_ea_name) break;
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0xF];
        }
    }
    return "NonResidentExtractMFT(" + decimal_text(mft_number) + ")_EaName(" + escaped + ")_LSN(" +
           unsigned_decimal_text(lsn) + ").bin";
}

}  // namespace zentrel
