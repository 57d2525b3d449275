/*
 * Turns spec structs into the little-endian bytes of NTFS structures: index entries and buffers,
 * log records, attributes, file records and USN records. The pieces nest: finished entries go into
 * an index buffer, finished attributes into a file record, and ready bytes into a log record as
 * redo or undo data. Length and offset fields where a negative value means "work it out" can be
 * set to a value that disagrees with the content, so tests can build damaged input.
 */
#include "record_builders.h"

#include <algorithm>
#include <cstring>

#include "journal_builders.h"

namespace journal_test {

bytes utf16le(const std::u16string& s) {
    bytes out;
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// The size is 0x52 plus the name, rounded up to 8, plus 8 more if any flag is set. For a
// five-character name that is 82 + 10 = 92, so 96, or 104 with flags. A name_length given in the
// spec changes the count byte alone; size and name bytes still follow the real name.
bytes make_index_entry(const index_entry_spec& e) {
    const size_t name_length = e.name_length < 0 ? e.name.size() : static_cast<size_t>(e.name_length);
    size_t size = 0x52 + 2 * e.name.size();
    size = (size + 7) / 8 * 8;
    if (e.flags) size += 8;
    bytes b(size, 0);
    put_le(b, 0x00, e.file, 6);
    put_le(b, 0x06, e.file_sequence, 2);
    put_le(b, 0x08, size, 2);
    put_le(b, 0x0A, 0x42 + 2 * e.name.size(), 2);
    put_le(b, 0x0C, e.flags, 2);
    put_le(b, 0x10, e.parent, 6);
    put_le(b, 0x16, e.parent_sequence, 2);
    for (int i = 0; i < 4; ++i) put_le(b, 0x18 + 8 * static_cast<size_t>(i), e.times[i], 8);
    put_le(b, 0x38, e.allocated, 8);
    put_le(b, 0x40, e.real, 8);
    put_le(b, 0x48, e.attributes, 4);
    put_le(b, 0x4C, e.ea_or_tag, 4);
    b[0x50] = static_cast<uint8_t>(name_length);
    b[0x51] = e.name_space;
    const bytes name = utf16le(e.name);
    std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(0x52));
    // The last eight bytes of the entry are where NTFS keeps the VCN of the child node.
    if (e.flags) put_le(b, size - 8, 7, 8);
    return b;
}

bytes make_index_buffer(const std::vector<bytes>& entries) {
    bytes b(0x40, 0);
    std::memcpy(b.data(), "INDX", 4);
    put_le(b, 0x18, 0x28, 4);  // first entry at 0x18 + 0x28
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    b.resize(b.size() + 0x50, 0);  // the end entry and slack
    // Measured from 0x18 like the first-entry offset, and written after the last resize so that it
    // covers the tail: one 96-byte entry gives 64 + 96 + 80 - 24 = 216.
    put_le(b, 0x1C, b.size() - 0x18, 4);
    return b;
}

// Redo and undo offsets count from the client data at 0x30, and each part is padded to 8. With 5
// bytes of redo and 3 of undo, undo starts at 0x28 + 8 = 48 and the client data ends at 56, so the
// record has 104 bytes.
bytes make_log_record(const log_record_spec& r) {
    const auto padded = [](size_t n) { return (n + 7) / 8 * 8; };
    const size_t redo_offset = 0x28;
    const size_t undo_offset = redo_offset + padded(r.redo.size());
    const size_t end = undo_offset + padded(r.undo.size());
    const size_t client = r.client_length < 0 ? end : static_cast<size_t>(r.client_length);
    // Sized for the larger of the two lengths so that the copies below fit even when client_length
    // is too small; the final resize then cuts the record to the stated length. A larger
    // client_length leaves zeros at the end.
    bytes b(0x30 + std::max(client, end), 0);
    put_le(b, 0x00, r.lsn, 8);
    put_le(b, 0x08, r.previous_lsn, 8);
    put_le(b, 0x18, client, 4);
    put_le(b, 0x20, 1, 4);
    put_le(b, 0x30, r.redo_operation, 2);
    put_le(b, 0x32, r.undo_operation, 2);
    put_le(b, 0x34, redo_offset, 2);
    put_le(b, 0x36, r.redo.size(), 2);
    put_le(b, 0x38, undo_offset, 2);
    put_le(b, 0x3A, r.undo.size(), 2);
    put_le(b, 0x3C, r.target_attribute, 2);
    put_le(b, 0x40, r.offset_in_mft, 2);
    put_le(b, 0x44, static_cast<uint16_t>(r.cluster_index), 2);
    put_le(b, 0x48, r.target_vcn, 8);
    std::copy(r.redo.begin(), r.redo.end(), b.begin() + static_cast<std::ptrdiff_t>(0x30 + redo_offset));
    std::copy(r.undo.begin(), r.undo.end(), b.begin() + static_cast<std::ptrdiff_t>(0x30 + undo_offset));
    b.resize(0x30 + client);
    return b;
}

namespace {
size_t aligned(size_t n) { return (n + 7) / 8 * 8; }
}  // namespace

// The name follows the header directly and the body starts at the next multiple of 8. A resident
// attribute with a four-character name and a 5-byte value has its body at 24 + 8 = 32 and takes 40
// bytes. An explicit length or mapping_pairs_offset changes the field, not the layout.
bytes make_attribute(const attribute_spec& a) {
    const bytes name = utf16le(a.name);
    const size_t header = a.non_resident ? 0x40 : 0x18;
    const size_t body_at = aligned(header + name.size());
    const bytes& body = a.non_resident ? a.runs : a.value;
    bytes b(aligned(body_at + body.size()), 0);
    put_le(b, 0x00, a.type, 4);
    put_le(b, 0x04, a.length < 0 ? b.size() : static_cast<size_t>(a.length), 4);
    b[0x08] = a.non_resident ? 1 : 0;
    b[0x09] = static_cast<uint8_t>(a.name.size());
    put_le(b, 0x0A, header, 2);
    put_le(b, 0x0C, a.flags, 2);
    std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(header));
    if (a.non_resident) {
        put_le(b, 0x20, a.mapping_pairs_offset < 0 ? body_at : static_cast<size_t>(a.mapping_pairs_offset), 2);
        put_le(b, 0x22, static_cast<uint16_t>(a.compression_unit), 2);
        put_le(b, 0x28, aligned(a.data_size), 8);
        put_le(b, 0x30, a.data_size, 8);
        put_le(b, 0x38, a.initialized_size, 8);
    } else {
        put_le(b, 0x10, a.value.size(), 4);
        put_le(b, 0x14, body_at, 2);
    }
    std::copy(body.begin(), body.end(), b.begin() + static_cast<std::ptrdiff_t>(body_at));
    return b;
}

bytes standard_information_value(uint64_t usn, bool with_usn) {
    bytes v(with_usn ? 72 : 48, 0);
    for (size_t t = 0; t < 4; ++t) put_le(v, 8 * t, 0x01D0000000000000, 8);
    put_le(v, 32, 0x20, 4);
    // Offset 64 exists only in the 72-byte form; without with_usn the usn argument is ignored.
    if (with_usn) put_le(v, 64, usn, 8);
    return v;
}

bytes file_name_value(const std::u16string& name, uint8_t name_space, uint64_t parent) {
    bytes v(0x42, 0);
    put_le(v, 0x00, parent, 6);
    put_le(v, 0x06, 1, 2);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = name_space;
    const bytes n = utf16le(name);
    v.insert(v.end(), n.begin(), n.end());
    return v;
}

// Attributes are appended as given, so each must already be a multiple of 8 long. The result ends
// at its used size and is not filled up to the 1024 bytes stated as allocated: one 40-byte
// attribute and the end marker give 56 + 40 + 8 = 104.
bytes make_file_record(const file_record_spec& f) {
    bytes b(0x38, 0);
    std::memcpy(b.data(), "FILE", 4);
    put_le(b, 0x04, f.sequence_offset, 2);
    put_le(b, 0x06, 3, 2);
    put_le(b, 0x10, f.sequence_number, 2);
    put_le(b, 0x12, 1, 2);
    put_le(b, 0x14, 0x38, 2);
    put_le(b, 0x20, f.base_reference, 6);
    put_le(b, 0x2C, f.record_number, 4);
    for (const auto& a : f.attributes) b.insert(b.end(), a.begin(), a.end());
    if (f.end_marker) {
        const bytes end = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
        b.insert(b.end(), end.begin(), end.end());
    }
    // Written last, because the used size includes the attributes and the end marker.
    put_le(b, 0x18, b.size(), 4);
    put_le(b, 0x1C, 1024, 4);
    return b;
}

// The name starts at the fixed offset 60 whatever major and minor say, and the record length is
// rounded up to 8: five characters give 60 + 10 = 70, stored as 72.
bytes make_usn_record(const usn_spec& u) {
    const bytes name = utf16le(u.name);
    bytes b(aligned(60 + name.size()), 0);
    put_le(b, 0, b.size(), 4);
    put_le(b, 4, u.major, 2);
    put_le(b, 6, u.minor, 2);
    put_le(b, 8, u.file, 6);
    put_le(b, 14, u.file_sequence, 2);
    put_le(b, 16, u.parent, 6);
    put_le(b, 22, u.parent_sequence, 2);
    put_le(b, 24, u.usn, 8);
    put_le(b, 32, u.time, 8);
    put_le(b, 40, u.reason, 4);
    put_le(b, 44, u.source_info, 4);
    put_le(b, 48, u.security_id, 4);
    put_le(b, 52, u.attributes, 4);
    put_le(b, 56, u.name_length < 0 ? name.size() : static_cast<size_t>(u.name_length), 2);
    put_le(b, 58, 60, 2);
    std::copy(name.begin(), name.end(), b.begin() + static_cast<std::ptrdiff_t>(60));
    return b;
}

}  // namespace journal_test
