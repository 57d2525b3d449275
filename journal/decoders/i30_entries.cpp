/*
 * Checks raw $I30 index entries and passes the accepted ones to the table of found files, the list
 * of deleted files and the debug CSV. read_i30_entry fills an i30_entry and works out its padded
 * size, accept_i30_entry stores it, and the walk in decode_i30_buffer adds that size to reach the
 * next entry. The shared parse state supplies the current record, the report mode and the output
 * switch, and the walk writes MFT numbers back into it. An entry's fields may be used after a
 * successful read alone, since a rejected one leaves them partly filled.
 */
#include "journal/decoders/i30_entries.h"

#include <cstdio>
#include <vector>

#include "journal/core/debug_outputs.h"
#include "journal/core/decimal_texts.h"
#include "journal/core/journal_time.h"
#include "journal/core/log_record_header.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/reparse_tag_names.h"
#include "platform/base/byte_reader.h"

namespace zentrel {
namespace {

// An index entry of a file name index: the entry header, then its key, a
// $FILE_NAME value.
namespace index_entry {
// The record number is the low 6 bytes of an 8-byte reference and the sequence number the high 2,
// hence the separate offset 0x06 and the 6-byte reads.
constexpr uint64_t file_reference = 0x00;
constexpr uint64_t sequence_number = 0x06;
constexpr uint64_t flags = 0x0C;
constexpr uint64_t parent_reference = 0x10;
constexpr uint64_t parent_sequence_number = 0x16;
constexpr uint64_t creation_time = 0x18;  // then the other three times
constexpr uint64_t time_size = 8;
constexpr uint64_t allocated_size = 0x38;
constexpr uint64_t real_size = 0x40;
constexpr uint64_t file_attributes = 0x48;
constexpr uint64_t reparse_tag = 0x4C;  // the EA size when the EA flag is set
constexpr uint64_t name_length = 0x50;
constexpr uint64_t name_space = 0x51;
constexpr uint64_t name = 0x52;
constexpr uint64_t sub_node_vcn_size = 8;  // at the entry's end when it has a child node
}  // namespace index_entry
constexpr uint64_t ea_flag = 0x40000;

// A DOS short name repeats a file that also has a long name; value 3 passes because there one name
// serves both namespaces.
bool stores_name(uint8_t name_space) { return name_space != 2; }  // WIN32 or POSIX in the namespace text

// The folder bits of an entry's file flags: the directory attribute and the
// flag of a file name whose file has an $I30 index.
constexpr uint32_t folder_flags = 0x10 | 0x10000000;

// Index entries also stand in the records that add them, in index buffer
// images and in the undo of moves: only the undo data of a record that
// deletes an entry says the name went.
bool removed_by_record(uint64_t redo_flag) {
    const uint16_t op = state.v.rec.redo_operation;
    // The undo data of a delete holds the entry to be put back, so the redo operation is tested
    // while the undo bytes are being read.
    return redo_flag == 0 && (op == delete_index_entry_root || op == delete_index_entry_allocation);
}

// The data must be the bytes the entry was read from: the attribute flags, the tag field and the
// child VCN are cut from it again at e.at.
void write_csv(byte_span data, const i30_entry& e, uint64_t entry_number, uint64_t redo_flag) {
    const auto& v = state.v;
    char offset[24];
    std::snprintf(offset, sizeof offset, "0x%08llx", static_cast<unsigned long long>(v.record_offset));
    const byte_span flags_field = slice_bytes(data, e.at + index_entry::file_attributes, 4);
    const byte_span tag_field = slice_bytes(data, e.at + index_entry::reparse_tag, 4);
    const bool ea = le_integer(flags_field) & ea_flag;
    std::string vcn;
    // This is the same test by which read_i30_entry added 8 bytes to the size, so the VCN is the
    // entry's last 8 bytes: in an entry of 104 bytes it starts at byte 96. The two tests must stay
    // alike.
    if (e.flags[0] || e.flags[1]) {
        vcn = unsigned_decimal_text(field_at(data, e.at + e.size - index_entry::sub_node_vcn_size, 8));
    }
    const std::u16string wide = base::read_utf16le(base::bytes_of(e.name));
    write_csv_row(state.i30_csv, {offset,
                                  unsigned_decimal_text(v.rec.current_lsn),
                                  unsigned_decimal_text(entry_number),
                                  unsigned_decimal_text(e.file_reference),
                                  unsigned_decimal_text(e.file_sequence),
                                  bytes_to_hex(e.flags),
                                  unsigned_decimal_text(e.parent_reference),
                                  unsigned_decimal_text(e.parent_sequence),
                                  index_time_text(e.times[0]),
                                  index_time_text(e.times[1]),
                                  e.change_time_text,
                                  index_time_text(e.times[3]),
                                  unsigned_decimal_text(e.allocated_size),
                                  unsigned_decimal_text(e.real_size),
                                  file_attribute_flags_text(flags_field),
                                  ea ? std::string() : reparse_tag_name(tag_field),
                                  ea ? unsigned_decimal_text(le_integer(tag_field)) : std::string(),
                                  wide_to_utf8(wide),
                                  v.rec.file_name_modified,
                                  namespace_text(e.name_space),
                                  vcn,
                                  unsigned_decimal_text(redo_flag)});
}

}  // namespace

// A FILETIME counts 100 ns units, so the remainder by 10000 is the part below a millisecond: a
// value ending in 1230042 adds "0042", and the zero padding keeps the digits in place. An empty
// text stays empty, which read_i30_entry takes as a rejection.
std::string index_time_text(uint64_t filetime) {
    std::string text = filetime_text(filetime);
    if (text.empty()) return text;
    char units[8];
    std::snprintf(units, sizeof units, "%04u", static_cast<unsigned>(filetime % 10000));
    return text + units;
}

const char* namespace_text(uint8_t name_space) {
    switch (name_space) {
    case 0: return "POSIX";
    case 1: return "WIN32";
    case 2: return "DOS";
    case 3: return "DOS+WIN32";
    default: return "";
    }
}

// Stops at the first failed check, so after false the entry holds a mix of new values and those of
// an earlier read. The checks also end a walk that has run into bytes that are no entry.
bool read_i30_entry(byte_span d, uint64_t at, bool check_sizes, i30_entry& e) {
    e.at = at;
    e.file_reference = field_at(d, at + index_entry::file_reference, 6);
    if (e.file_reference == 0) return false;
    e.file_sequence = field_at(d, at + index_entry::sequence_number, 2);
    if (e.file_sequence == 0) return false;
    const byte_span flags = slice_bytes(d, at + index_entry::flags, 2);
    e.flags = {flags.size() > 0 ? flags[0] : uint8_t{0}, flags.size() > 1 ? flags[1] : uint8_t{0}};
    e.parent_reference = field_at(d, at + index_entry::parent_reference, 6);
    // Record 5 is the root folder and 11 is $Extend; the other records below 11 are system files,
    // which cannot be the parent of a name.
    if (e.parent_reference != 5 && e.parent_reference < 11) return false;
    e.parent_sequence = field_at(d, at + index_entry::parent_sequence_number, 2);
    if (e.parent_sequence == 0) return false;
    // The four times lie 8 bytes apart from 0x18, so the MFT change time, i = 2, is read at 0x28.
    // One time that cannot be converted rejects the whole entry.
    for (int i = 0; i < 4; ++i) {
        e.times[i] =
            field_at(d, at + index_entry::creation_time + index_entry::time_size * static_cast<uint64_t>(i), 8);
        // Only the MFT change time is kept as text; the others are checked
        // here and written out only for the debug row.
        if (i == 2) {
            e.change_time_text = index_time_text(e.times[i]);
            if (e.change_time_text.empty()) return false;
        } else if (utc_to_local_filetime(e.times[i]) == UINT64_MAX) {
            return false;
        }
    }
    e.file_flags = static_cast<uint32_t>(field_at(d, at + index_entry::file_attributes, 4));
    e.allocated_size = field_at(d, at + index_entry::allocated_size, 8);
    e.real_size = field_at(d, at + index_entry::real_size, 8);
    // The buffer walks ask for this test; decode_i30_entry, which reads a single entry, does not.
    if (check_sizes && e.allocated_size < e.real_size) return false;
    const uint64_t name_length = field_at(d, at + index_entry::name_length, 1);
    const byte_span name_space = slice_bytes(d, at + index_entry::name_space, 1);
    if (name_space.empty() || name_space[0] > 3) return false;
    e.name_space = name_space[0];
    e.name = utf16_text(slice_bytes(d, at + index_entry::name, 2 * name_length));
    if (e.name.size() < 2) return false;
    // Goes by whole UTF-16 units and tests both bytes, so that a character such as U+017C, stored
    // as 7C 01, is not changed.
    for (size_t i = 0; i + 1 < e.name.size(); i += 2)
        if (e.name[i] == '|' && e.name[i + 1] == 0) e.name[i] = ':';
    // The size follows from the name length; the length stored in the entry is not read. Five
    // characters give 82 + 10 = 92, padded to 96, or 104 with a child VCN. The outer remainder
    // keeps a multiple of 8 as it is: three characters give 88 and no padding.
    const uint64_t unpadded = index_entry::name + 2 * name_length;
    e.size = unpadded + (8 - unpadded % 8) % 8;
    if (e.flags[0] || e.flags[1]) e.size += index_entry::sub_node_vcn_size;
    return true;
}

void accept_i30_entry(byte_span data, const i30_entry& e, uint64_t entry_number, uint64_t redo_flag) {
    if (stores_name(e.name_space)) {
        found_file file;
        file.MFTReference = e.file_reference;
        file.MFTParentReference = e.parent_reference;
        file.FileName = e.name;
        file.TimeStamp = e.change_time_text;
        file.RealSize = e.real_size;
        store_found_file(file);
        // The sequence number goes along because NTFS reuses MFT numbers; without it a deleted
        // file could not be told from a later one under the same number.
        if (state.report_mode == 0 && removed_by_record(redo_flag))
            note_deleted_file(file, e.file_sequence, (e.file_flags & folder_flags) != 0);
    }
    if (state.i30_rows) write_csv(data, e, entry_number, redo_flag);
}

void record_entry_reference_name(const i30_entry& e) {
    if (state.v.carving_depth == 0 && e.name_space != 2)
        record_reference_name(e.file_reference, state.v.rec.current_lsn, e.name);
}

bool decode_i30_buffer(byte_span data, bool index_buffer_form, uint64_t redo_flag) {
    auto& rec = state.v.rec;
    // For redo data the parent folder becomes the current file, as the index belongs to that
    // folder. Undo data leaves the record's fields as they were, though its entries are still
    // stored.
    const auto after_entry = [&](const i30_entry& e) {
        if (redo_flag == 0) return;
        rec.saved_mft_number = rec.current_mft_number;
        rec.current_mft_number = static_cast<int64_t>(e.parent_reference);
        state.v.remembered_mft_number = rec.current_mft_number;
        rec.target_text = "$INDEX_ALLOCATION";
        record_entry_reference_name(e);
    };
    // The stored offset counts from the index header, not from the buffer's start, so the header's
    // position is added. An index root comes with its header already cut off and starts at 0.
    uint64_t at = index_buffer_form ? index_buffer::index_header +
                                          field_at(data, index_buffer::index_header + index_header::entries_offset, 4)
                                    : 0;
    i30_entry e;
    if (!read_i30_entry(data, at, true, e)) return false;
    accept_i30_entry(data, e, 1, redo_flag);
    after_entry(e);
    at += e.size;
    if (at + 0x40 >= data.size()) return true;
    // A rejected entry from here on ends the walk, but the result stays true since earlier entries
    // are already stored. An accepted entry is at least 88 bytes long, so the offset keeps
    // advancing.
    for (uint64_t number = 2;; ++number) {
        if (!read_i30_entry(data, at, true, e)) return true;
        accept_i30_entry(data, e, number, redo_flag);
        after_entry(e);
        at += e.size;
        // An end entry without a child node takes 16 bytes, so a rest of 0x10 bytes or less has no
        // room for another name.
        if (at + 0x10 >= data.size()) return true;
    }
}

}  // namespace zentrel
