/*
 * Decodes the fixed header of a log record into a struct, locates the redo and undo data it
 * describes, and names operation codes. read_log_record_header comes first, because redo_data and
 * undo_data take their offsets and lengths from its result and must be given the same record. None
 * of these functions rejects a short record: missing header bytes read as 0 and data is cut at the
 * record's end.
 */
#include "journal/core/log_record_header.h"

#include <algorithm>

namespace zentrel {
namespace {

template <size_t N>
std::array<uint8_t, N> raw_field(byte_span record, uint64_t offset) {
    // Starts zeroed because the slice may be shorter than N; the bytes it lacks stay 0.
    std::array<uint8_t, N> out{};
    const byte_span cut = slice_bytes(record, offset, N);
    std::copy(cut.begin(), cut.end(), out.begin());
    return out;
}

}  // namespace

log_record_header read_log_record_header(byte_span r) {
    log_record_header h;
    h.lsn = field_at(r, log_record::this_lsn, 8);
    h.previous_lsn = field_at(r, log_record::client_previous_lsn, 8);
    h.undo_next_lsn = field_at(r, log_record::client_undo_next_lsn, 8);
    h.client_data_length = static_cast<uint32_t>(field_at(r, log_record::client_data_length, 4));
    // Fields read through raw_field keep their bytes in record order, whereas field_at yields a
    // number.
    h.client_id = raw_field<4>(r, log_record::client_id);
    h.record_type = static_cast<uint32_t>(field_at(r, log_record::record_type, 4));
    h.transaction_id = raw_field<4>(r, log_record::transaction_id);
    h.flags = raw_field<2>(r, log_record::flags);
    h.redo_operation = static_cast<uint16_t>(field_at(r, log_record::redo_operation, 2));
    h.undo_operation = static_cast<uint16_t>(field_at(r, log_record::undo_operation, 2));
    h.redo_offset = static_cast<uint16_t>(field_at(r, log_record::redo_offset, 2));
    h.redo_length = static_cast<uint16_t>(field_at(r, log_record::redo_length, 2));
    h.undo_offset = static_cast<uint16_t>(field_at(r, log_record::undo_offset, 2));
    h.undo_length = static_cast<uint16_t>(field_at(r, log_record::undo_length, 2));
    h.target_attribute = raw_field<2>(r, log_record::target_attribute);
    h.lcns_to_follow = raw_field<2>(r, log_record::lcns_to_follow);
    h.offset_in_mft = static_cast<uint16_t>(field_at(r, log_record::record_offset, 2));
    h.attribute_offset = static_cast<uint16_t>(field_at(r, log_record::attribute_offset, 2));
    // The cast makes the value signed, so 0xFFFF is stored as -1.
    h.cluster_index = static_cast<int16_t>(field_at(r, log_record::cluster_block_offset, 2));
    h.target_vcn = field_at(r, log_record::target_vcn, 8);
    return h;
}

byte_span redo_data(byte_span record, const log_record_header& h) {
    // The stored offset counts from the operation header at 0x30, not from the record's start: a
    // redo_offset of 0x28 means byte 0x58. The sum is 64-bit, so two 16-bit fields cannot wrap it,
    // and an offset or length reaching too far is left to slice_bytes to cut.
    return slice_bytes(record, log_record_header_size + h.redo_offset, h.redo_length);
}

byte_span undo_data(byte_span record, const log_record_header& h) {
    return slice_bytes(record, log_record_header_size + h.undo_offset, h.undo_length);
}

std::string operation_name(int64_t code) {
    // The position in the list is the operation code, 0x00 to 0x22, so the order must match
    // log_operation; a name inserted midway would shift the ones after it.
    static const char* const names[] = {
        "Noop",
        "CompensationlogRecord",
        "InitializeFileRecordSegment",
        "DeallocateFileRecordSegment",
        "WriteEndofFileRecordSegement",
        "CreateAttribute",
        "DeleteAttribute",
        "UpdateResidentValue",
        "UpdateNonResidentValue",
        "UpdateMappingPairs",
        "DeleteDirtyClusters",
        "SetNewAttributeSizes",
        "AddindexEntryRoot",
        "DeleteindexEntryRoot",
        "AddIndexEntryAllocation",
        "DeleteIndexEntryAllocation",
        "WriteEndOfIndexBuffer",
        "SetIndexEntryVcnRoot",
        "SetIndexEntryVcnAllocation",
        "UpdateFileNameRoot",
        "UpdateFileNameAllocation",
        "SetBitsInNonresidentBitMap",
        "ClearBitsInNonresidentBitMap",
        "HotFix",
        "EndTopLevelAction",
        "PrepareTransaction",
        "CommitTransaction",
        "ForgetTransaction",
        "OpenNonresidentAttribute",
        "OpenAttributeTableDump",
        "AttributeNamesDump",
        "DirtyPageTableDump",
        "TransactionTableDump",
        "UpdateRecordDataRoot",
        "UpdateRecordDataAllocation",
    };
    // The parameter is signed, so negative codes have to be excluded before indexing.
    if (code >= 0 && code < static_cast<int64_t>(std::size(names))) return names[code];
    // This code, 0x25, lies beyond the list and is matched on its own; 0x23 and 0x24 fall through
    // to UNKNOWN.
    if (code == js_new_end_of_record) return "JS_NewEndOfRecord";
    return "UNKNOWN";
}

}  // namespace zentrel
