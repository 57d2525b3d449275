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
    std::memcpy(b.data() + 0x52, name.data(), name.size());
    if (e.flags) put_le(b, size - 8, 7, 8);
    return b;
}

bytes make_index_buffer(const std::vector<bytes>& entries) {
    bytes b(0x40, 0);
    std::memcpy(b.data(), "INDX", 4);
    put_le(b, 0x18, 0x28, 4);  // first entry at 0x18 + 0x28
    for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
    b.resize(b.size() + 0x50, 0);  // the end entry and slack
    put_le(b, 0x1C, b.size() - 0x18, 4);
    return b;
}

bytes make_log_record(const log_record_spec& r) {
    const auto padded = [](size_t n) { return (n + 7) / 8 * 8; };
    const size_t redo_offset = 0x28;
    const size_t undo_offset = redo_offset + padded(r.redo.size());
    const size_t end = undo_offset + padded(r.undo.size());
    const size_t client = r.client_length < 0 ? end : static_cast<size_t>(r.client_length);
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
    std::memcpy(b.data() + 0x30 + redo_offset, r.redo.data(), r.redo.size());
    std::memcpy(b.data() + 0x30 + undo_offset, r.undo.data(), r.undo.size());
    b.resize(0x30 + client);
    return b;
}

}  // namespace journal_test
