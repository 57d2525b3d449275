#include "journal/decoders/secure_streams.h"

#include "journal/core/ntfs_layouts.h"
#include "journal/core/parse_state.h"
#include "journal/decoders/security_descriptors.h"

namespace zentrel {

namespace {

constexpr uint64_t index_block_size = 4096;
constexpr uint64_t end_entry_size = 16;

// An entry of the $SDS stream: a header, then the descriptor.
namespace sds_entry {
constexpr uint64_t length = 16;
constexpr uint64_t descriptor = 20;
}  // namespace sds_entry
constexpr uint64_t sds_alignment = 16;
constexpr uint16_t self_relative = 0x8000;

}  // namespace

byte_span decode_secure_index_block(byte_span block) {
    constexpr uint64_t header = index_buffer::index_header;
    const uint64_t index_length = field_at(block, header + index_header::index_length, 4);
    const uint64_t entries_offset = field_at(block, header + index_header::entries_offset, 4);
    [[maybe_unused]] const uint64_t node_flags = field_at(block, header + index_header::flags, 1);
    // A length that does not cover the entries offset and the end entry
    // leaves no area (slice_bytes gives nothing for a negative length too).
    if (index_length < entries_offset + end_entry_size) return {};
    return slice_bytes(block, header + entries_offset, index_length - entries_offset - end_entry_size);
}

void decode_secure_index_buffer(byte_span data) {
    static const uint8_t signature[] = {'I', 'N', 'D', 'X'};
    // A block without the signature is passed over for the block after it,
    // which is read whatever it holds. Every turn moves at least one block
    // on and blocks past the data are empty, so the walk ends.
    uint64_t pos = 0;
    do {
        if (!bytes_equal(4, slice_bytes(data, pos, 4), byte_span(signature))) pos += index_block_size;
        decode_secure_index_block(slice_bytes(data, pos, index_block_size));
        pos += index_block_size;
    } while (pos < data.size() + end_entry_size);
}

int decode_sds_entry(byte_span e) {
    // The hash, security id, stream offset and length are not used.
    control_flags_text(
        slice_bytes(e, sds_entry::descriptor + security_descriptor_relative::control, 2));  // sets control_value only
    if (!(state.v.security_descriptor_view.control_value & self_relative)) return -1;
    // Offsets count from the descriptor; no upper limit here, a cut past the
    // entry is empty and its ACL is refused.
    const uint64_t sacl = field_at(e, sds_entry::descriptor + security_descriptor_relative::sacl, 4);
    const uint64_t dacl = field_at(e, sds_entry::descriptor + security_descriptor_relative::dacl, 4);
    if (sacl != 0) decode_acl(slice_bytes(e, sds_entry::descriptor + sacl, e.size()), state.v.sacl_view);
    if (dacl != 0) decode_acl(slice_bytes(e, sds_entry::descriptor + dacl, e.size()), state.v.dacl_view);
    return 0;
}

void decode_sds_entries(byte_span data, uint64_t) {
    for (uint64_t pos = 0; pos < data.size();) {
        uint64_t length = field_at(data, pos + sds_entry::length, 4);
        if (length == 0 && pos == 0) return;
        // A zero length later on steps one alignment unit, so the walk always moves.
        length = length == 0 ? sds_alignment : (length + sds_alignment - 1) / sds_alignment * sds_alignment;
        if (decode_sds_entry(slice_bytes(data, pos, length)) == -1) return;
        pos += length;
    }
}

}  // namespace zentrel
