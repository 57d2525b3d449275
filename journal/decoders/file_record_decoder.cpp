/*
 * Decodes MFT content carried by log records, either a whole file record or one attribute. For a
 * file record it walks the attributes by their lengths, passes the known types to their decoders,
 * counts them for the target text and, for redo data, replaces the record's stored offset list.
 * For a single attribute it sets the target text to the type, with the attribute's name where one
 * was read. Decoders report failure through state.v.abort, so the flag is tested after they have
 * run and before their results are used.
 */
#include "journal/decoders/file_record_decoder.h"

#include <array>

#include "journal/core/decimal_texts.h"
#include "journal/core/log_record_header.h"
#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"
#include "journal/core/value_texts.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/attribute_readers.h"
#include "journal/decoders/data_attribute.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/i30_entries.h"
#include "journal/decoders/index_root.h"
#include "journal/decoders/security_descriptors.h"

namespace zentrel {
namespace {

constexpr uint64_t shortest_file_record = 98;
// Also the least length the walk accepts, so a length of 0 cannot keep it on the same spot.
constexpr uint64_t attribute_header_size = 0x18;  // the resident header, the smaller one

struct attribute_kind {
    uint32_t code;
    // Name used in the target text, followed by the count in brackets.
    const char* count_name;
    // Prefix of an offset list item. It ends in the '?' that split_items looks for, so appending
    // the offset completes the item.
    const char* label;
};

// A position in this table is also the position in the counts of decode_file_record, so its order
// is the order of types in the target text.
constexpr std::array<attribute_kind, 16> kinds = {{
    {0x10, "$STANDARD_INFORMATION", "STANDARD_INFORMATION?"},
    {0x20, "$ATTRIBUTE_LIST", "ATTRIBUTE_LIST?"},
    {0x30, "$FILE_NAME", "$FILE_NAME?"},
    {0x40, "$OBJECT_ID", "OBJECT_ID?"},
    {0x50, "$SECURITY_DESCRIPTOR", "$SECURITY_DESCRIPTOR?"},
    {0x60, "$VOLUME_NAME", "VOLUME_NAME?"},
    {0x70, "$VOLUME_INFORMATION", "VOLUME_INFORMATION?"},
    {0x80, "$DATA", "DATA?"},
    {0x90, "$INDEX_ROOT", "INDEX_ROOT?"},
    {0xA0, "$INDEX_ALLOCATION", "INDEX_ALLOCATION?"},
    {0xB0, "$BITMAP", "BITMAP?"},
    {0xC0, "$REPARSE_POINT", "REPARSE_POINT?"},
    {0xD0, "$EA_INFORMATION", "EA_INFORMATION?"},
    {0xE0, "$EA", "EA?"},
    {0xF0, "$PROPERTY_SET", "PROPERTY_SET?"},
    {0x100, "$LOGGED_UTILITY_STREAM", "LOGGED_UTILITY_STREAM?"},
}};

int kind_index(uint64_t code) {
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].code == code) return static_cast<int>(i);
    return -1;
}

void decode_walked_attribute(byte_span record, uint64_t at, uint64_t length, uint32_t code, uint64_t redo_flag) {
    const byte_span attribute = slice_bytes(record, at, length);
    switch (code) {
    // The bytes are cut at the attribute's end because the USN is read at a fixed 0x58: an
    // attribute of 0x48 bytes ends before that, and without the cut the USN would come from the
    // attribute behind it.
    case standard_information: decode_standard_information(slice_bytes(record, 0, at + length), at); break;
    case file_name: decode_file_name(record, at); break;
    case data: decode_data_attribute(record, at, redo_flag); break;
    case security_descriptor: {
        const attribute_parts parts = read_attribute_parts(attribute);
        // An empty value means a non-resident or empty attribute, which leaves nothing to decode
        // here.
        if (!parts.value.empty()) decode_security_descriptor(parts.value);
        break;
    }
    case index_root: {
        const attribute_parts parts = read_attribute_parts(attribute);
        // Indexes under other names do not hold file name entries, so they are counted but not
        // decoded.
        if (!parts.value.empty() && parts.name == "$I30") decode_index_root(parts.value, redo_flag);
        break;
    }
    default: break;  // the rest are only counted
    }
}

}  // namespace

// Sets the record's sequence number, base reference and file record number before the walk, since
// the offset list is stored under that last number at the end. A return of -1 from the size test
// or from a failed decoder leaves the stored list as it was.
int64_t decode_file_record(byte_span record, uint64_t redo_flag) {
    auto& v = state.v;
    auto& rec = v.rec;
    const uint64_t sequence_offset = field_at(record, multi_sector_header::usa_offset, 2);
    rec.record_sequence_number = field_at(record, file_record::sequence_number, 2);
    if (record.size() < shortest_file_record) return -1;
    // Six bytes take the record number of the reference and leave out the sequence number in its
    // upper two bytes.
    rec.base_reference_text = unsigned_decimal_text(field_at(record, file_record::base_file_record, 6));
    // An older header has no record number: the log record's own number
    // stands in, so the offsets row is not stored under a stale number.
    v.file_record_number = sequence_offset == file_record::usa_offset_when_numbered
                               ? static_cast<int64_t>(field_at(record, file_record::record_number, 4))
                               : rec.current_mft_number;
    // A record number that differs from the log record's is kept: the file
    // record knows its own number, and the walk goes on either way.

    std::array<uint64_t, kinds.size()> counts{};
    std::string offsets_list;
    uint64_t at = field_at(record, file_record::first_attribute_offset, 1);
    while (at < record.size()) {
        const uint64_t code = field_at(record, at + attribute_header::type, 4);
        const uint64_t length = field_at(record, at + attribute_header::length, 4);
        const int kind = kind_index(code);
        // Unknown types (the end marker too), and lengths that cannot be an
        // attribute, end the walk. A length reaching past the record is read
        // as far as the record goes, then ends it.
        if (kind < 0 || length < attribute_header_size) break;
        ++counts[static_cast<size_t>(kind)];
        decode_walked_attribute(record, at, length, kinds[static_cast<size_t>(kind)].code, redo_flag);
        // Leaves before the target text and the offset list are touched, so a failed walk stores
        // no partial list.
        if (v.abort) return -1;
        offsets_list += kinds[static_cast<size_t>(kind)].label;
        offsets_list += unsigned_decimal_text(at);
        offsets_list += ',';
        // at is below the record size here, so the subtraction cannot wrap, whereas at + length
        // might pass the end. In a record of 1024 bytes, an attribute at 968 with length 96 has 56
        // bytes left: it is counted and listed, then the walk ends.
        if (length > record.size() - at) break;
        at += length;
    }

    std::string counted;
    // One $STANDARD_INFORMATION and two $FILE_NAME attributes give
    // "$STANDARD_INFORMATION(1)+$FILE_NAME(2)"; the '+' left at the end is taken off below. The
    // result is appended to what the target text already holds.
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (counts[i] == 0) continue;
        counted += kinds[i].count_name;
        counted += '(';
        counted += unsigned_decimal_text(counts[i]);
        counted += ")+";
    }
    if (!counted.empty()) {
        counted.pop_back();
        rec.target_text += counted;
    }
    // Undo data describes the record before the change, so its offsets must not replace the
    // current list.
    if (redo_flag != 0) set_attribute_offsets_row(offsets_list);
    return 0;
}

// The attribute starts at byte 0 of the data, unlike in the file record walk. An unknown type
// returns with the target text unchanged.
void decode_attribute_record(byte_span attribute, uint64_t redo_flag) {
    auto& v = state.v;
    auto& rec = v.rec;
    const bool redo = redo_flag != 0;
    std::string name;
    // Besides returning the parts, this stores the attribute's name for the end of the function.
    // Cases that call it and drop the result do so for the name alone.
    const auto parts = [&] {
        attribute_parts p = read_attribute_parts(attribute);
        name = p.name;
        return p;
    };
    switch (field_at(attribute, attribute_header::type, 2)) {
    case standard_information:
        if (redo) decode_standard_information(attribute, 0);
        rec.target_text = "STANDARD_INFORMATION";
        break;
    case attribute_list:
        if (redo) parts();
        rec.target_text = "ATTRIBUTE_LIST";
        break;
    case file_name:
        decode_file_name(attribute, 0);
        // The DOS name is the short alias of a file that has a longer one, so it must not take the
        // longer name's place. "DOS+WIN32" is a single name serving as both and is recorded.
        if (redo && rec.namespace_text != "DOS")
            record_reference_name(static_cast<uint64_t>(rec.current_mft_number), rec.current_lsn, rec.record_name);
        rec.target_text = "FILE_NAME";
        break;
    case object_id: rec.target_text = "OBJECT_ID"; break;
    case security_descriptor: {
        const attribute_parts p = parts();
        if (!p.value.empty()) decode_security_descriptor(p.value);
        rec.target_text = "SECURITY_DESCRIPTOR";
        break;
    }
    case volume_name: rec.target_text = "VOLUME_NAME"; break;
    case volume_information: rec.target_text = "VOLUME_INFORMATION"; break;
    // Redo data goes through the decoder that keeps sizes and pairs in the state, undo data
    // through the one that clears them; both yield the stream name as UTF-16LE bytes.
    case data: {
        std::string stream;
        if (redo) {
            parts();
            decode_data_attribute(attribute, 0, 1);
            stream = rec.data_stream.stream_name;
        } else {
            stream = decode_data_attribute_named(attribute, 0, 0);
        }
        if (v.abort) return;
        rec.target_text = stream.empty() ? "DATA" : "DATA:" + stream;
        break;
    }
    case index_root: {
        const attribute_parts p = parts();
        if (p.name == "$I30") decode_index_root(p.value, redo_flag);
        rec.target_text = "INDEX_ROOT";
        break;
    }
    case index_allocation: {
        const attribute_parts p = parts();
        // The value is filled for a resident attribute alone, so a non-resident one is just named
        // here.
        if (!p.value.empty() && p.name == "$I30") decode_i30_buffer(p.value, true, redo_flag);
        rec.target_text = "INDEX_ALLOCATION";
        break;
    }
    case bitmap:
        parts();
        rec.target_text = redo ? "$BITMAP" : "BITMAP";
        break;
    case reparse_point:
        parts();
        rec.target_text = "REPARSE_POINT";
        break;
    case ea_information:
        parts();
        rec.target_text = "EA_INFORMATION";
        break;
    case ea:
        parts();
        rec.target_text = "EA";
        break;
    case property_set:
        if (redo) parts();
        rec.target_text = "PROPERTY_SET";
        break;
    case logged_utility_stream:
        parts();
        rec.target_text = name.empty() ? "LOGGED_UTILITY_STREAM" : "LOGGED_UTILITY_STREAM:" + name;
        break;
    default: return;
    }
    if (v.abort) return;
    // An index root named $I30 becomes "INDEX_ROOT:$I30". A text that already has a colon, such as
    // that of a named stream, does not get the name twice.
    if (!name.empty() && rec.target_text.find(':') == std::string::npos) rec.target_text += ":" + name;
}

}  // namespace zentrel
