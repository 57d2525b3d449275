/*
 * Turns a record's stored position and its open attribute key into an MFT record number and a
 * stream text of the form "type:name". look_up_open_attribute leaves a row key in the record
 * state; resolve_target then computes the position, corrects it by the carry rule and lets the row
 * add to it. All of this goes through the shared parse state, where the remembered number lasts
 * from one record to the next. Regular and carved records use separate tables.
 */
#include "journal/core/target_resolution.h"

#include "journal/core/decimal_texts.h"
#include "journal/core/log_record_header.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"
#include "journal/decoders/open_attribute_tables.h"

namespace zentrel {
namespace {

// Where the MFT number comes from: own is the record's position, follows is the number remembered
// from the last own record, and unknown leaves -1, which on the regular path a row may replace.
enum class carry { own, follows, unknown };

// Whatever breaks out of the first switch can only follow when previous_lsn is not 0. So
// update_nonresident_value is own when the previous redo was open_nonresident_attribute; otherwise
// it follows with previous_lsn 500 and is unknown with 0. A noop whose undo is also noop ends as
// unknown either way.
carry carry_rule(uint16_t redo, uint16_t undo, uint64_t previous_lsn) {
    switch (redo) {
    case noop:
        if (undo != noop) return carry::own;
        break;
    case update_nonresident_value:
        if (state.v.previous_redo_operation == open_nonresident_attribute) return carry::own;
        break;
    case initialize_file_record_segment:
    case deallocate_file_record_segment:
    case write_end_of_file_record_segment:
    case create_attribute:
    case delete_attribute:
    case update_resident_value:
    case update_mapping_pairs:
    case set_new_attribute_sizes:
    case add_index_entry_root:
    case delete_index_entry_root:
    case set_index_entry_vcn_root:
    case update_file_name_root:
    case open_nonresident_attribute: return carry::own;
    default: break;
    }
    if (previous_lsn == 0) return carry::unknown;
    switch (redo) {
    case update_nonresident_value:
    case add_index_entry_allocation:
    case delete_index_entry_allocation:
    case write_end_of_index_buffer:
    case set_index_entry_vcn_allocation:
    case update_file_name_allocation:
    case js_new_end_of_record: return carry::follows;
    default: return carry::unknown;
    }
}

std::string key_text() { return "0x" + bytes_to_hex(state.v.rec.target_attribute); }

// Type name of a row: the first two type bytes of column 5 ("0x80000000").
std::string row_type_name(const open_attribute_row& row) {
    const std::string_view code = row[5];
    if (code.size() < 6) return attribute_type_name({});
    // Skips "0x" and takes four digits: "0x80000000" gives the bytes 80 00, which is "$DATA".
    const byte_vector bytes = hex_to_bytes(code.substr(2, 4));
    return attribute_type_name(bytes);
}

const open_attribute_row* row_of(const open_attribute_table& table, int64_t key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

void with_name(std::string& target, const std::string& type, const std::string& name) {
    target = type;
    if (!name.empty()) {
        target += ':';
        target += name;
    }
}

// The row found earlier sets the stream text, but replaces the MFT number only for
// update_nonresident_value or when the carry rule left -1. If the number is 0 after that, from
// either source, a second look-up follows.
void resolve_regular_entry() {
    auto& v = state.v;
    auto& rec = v.rec;
    if (rec.open_attribute_key >= 0) {
        if (const auto* row = row_of(v.open_attributes, rec.open_attribute_key)) {
            const std::string type = row_type_name(*row);
            if (type != "UNKNOWN" && decimal_value((*row)[9]) != 0) {
                rec.saved_mft_number = decimal_value((*row)[7]);
                with_name(rec.target_text, type, (*row)[12]);
                if (rec.redo_operation == update_nonresident_value || rec.current_mft_number == -1)
                    rec.current_mft_number = rec.saved_mft_number;
            }
        }
    }
    if (rec.current_mft_number != 0 || v.open_attributes.empty()) return;
    // A record at position 0 gets its stream from the row whatever the dump LSN.
    rec.open_attribute_key = open_attribute_row_key(v.open_attribute_keys, key_text());
    // The key has been overwritten even if nothing matched, so the earlier one is gone from the
    // record state.
    if (rec.open_attribute_key < 0) return;
    const auto* row = row_of(v.open_attributes, rec.open_attribute_key);
    if (!row) return;
    const std::string type = row_type_name(*row);
    // For $DATA, any text set by the first step stays as it is.
    if (type == "UNKNOWN" || type == "$DATA") return;
    rec.target_text = type;
    if (!(*row)[12].empty() && !rec.target_text.empty()) {
        rec.target_text += ':';
        rec.target_text += (*row)[12];
    }
}

void resolve_carved_entry() {
    auto& v = state.v;
    auto& rec = v.rec;
    // Key 0 counts as no row here, while the regular path accepts it.
    if (rec.carved_open_attribute_key <= 0) return;
    const auto* row = row_of(v.carved_open_attributes, rec.carved_open_attribute_key);
    if (!row) return;
    const std::string type = row_type_name(*row);
    if (type != "UNKNOWN" && decimal_value((*row)[9].empty() ? "0" : (*row)[9]) != 0)
        with_name(rec.target_text, type, (*row)[12]);
}

}  // namespace

void look_up_open_attribute() {
    auto& v = state.v;
    auto& rec = v.rec;
    // The first stored byte goes on top, so 0x0017 stands for the bytes 00 17, not for the
    // little-endian number 0x17.
    const unsigned target = static_cast<unsigned>(rec.target_attribute[0]) << 8 | rec.target_attribute[1];
    if (target == 0x0000 || target == 0x0017 || target == 0x0018) return;
    if (v.carving_depth == 0) {
        // A record at or before the dump's LSN is not looked up here and keeps the key it had.
        if (rec.current_lsn > v.open_attribute_dump_lsn && !v.open_attributes.empty())
            rec.open_attribute_key = open_attribute_row_key(v.open_attribute_keys, key_text());
    } else if (!v.carved_open_attributes.empty()) {
        rec.carved_open_attribute_key = open_attribute_row_key(v.carved_open_attribute_keys, key_text());
    }
}

void resolve_target() {
    auto& v = state.v;
    auto& rec = v.rec;
    const auto vcn = static_cast<int32_t>(le_integer(rec.target_vcn));
    const auto block = static_cast<int16_t>(le_integer(rec.cluster_index));
    const int64_t cluster = v.cluster_size ? static_cast<int64_t>(v.cluster_size) : 4096;
    const int64_t record = v.mft_record_size ? static_cast<int64_t>(v.mft_record_size) : 1024;
    // Each quotient is truncated on its own. With 4096-byte clusters and 1024-byte records, vcn 5
    // and block 2 give 20 + 1 = 21, while block 1 adds nothing.
    rec.current_mft_number = int64_t{vcn} * cluster / record + int64_t{block} * 512 / record;

    // The number must be settled before the entry step, which tests it for -1 and 0.
    const carry rule = carry_rule(rec.redo_operation, rec.undo_operation, rec.previous_lsn);
    if (v.carving_depth == 0) {
        if (rule == carry::own) {
            v.anchor_mft_number = rec.current_mft_number;
            // Later records that follow take this number; one taken from a row is not remembered.
            v.remembered_mft_number = rec.current_mft_number;
        } else if (rule == carry::follows) {
            rec.current_mft_number = v.remembered_mft_number;
        } else {
            rec.current_mft_number = -1;
        }
        resolve_regular_entry();
    } else {
        // The remembered number belongs to the regular path, so a carved record that follows gets
        // -1 too.
        if (rule != carry::own) rec.current_mft_number = -1;
        resolve_carved_entry();
    }
}

std::string attribute_type_label(byte_span data) {
    static const char* const labels[] = {"STANDARD_INFORMATION",
                                         "ATTRIBUTE_LIST",
                                         "FILE_NAME",
                                         "OBJECT_ID",
                                         "SECURITY_DESCRIPTOR",
                                         "VOLUME_NAME",
                                         "VOLUME_INFORMATION",
                                         "DATA",
                                         "INDEX_ROOT",
                                         "INDEX_ALLOCATION",
                                         "BITMAP",
                                         "REPARSE_POINT",
                                         "EA_INFORMATION",
                                         "EA",
                                         "PROPERTY_SET"};
    const byte_span code = slice_bytes(data, 0, 2);
    if (code.size() != 2) return {};
    if (code[0] == 0x00 && code[1] == 0x01) return "LOGGED_UTILITY_STREAM";
    // Lets through 0x10 to 0xF0 in steps of 0x10, which keeps the index inside the 15 labels: 0x80
    // gives 8 - 1 = 7, "DATA".
    if (code[1] != 0 || (code[0] & 0x0F) != 0 || code[0] < 0x10) return {};
    return labels[(code[0] >> 4) - 1];
}

std::string append_attribute_name(byte_span data) {
    std::string name = utf16_text(data);
    // The colon is added even when the name is empty.
    state.v.rec.target_text += ':';
    state.v.rec.target_text += name;
    return name;
}

// True for an empty text as well.
bool is_all_digits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace zentrel
