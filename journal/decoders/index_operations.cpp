/*
 * Decodes the data of index operations in log records, either one file name entry or a run of
 * them, and marks entries of the $Secure indexes by a note in the target text. op_index_entry
 * tells these cases apart by the first 8 bytes and the operation. The decoders store entries
 * through accept_i30_entry and put MFT numbers and target text into the shared record, from which
 * op_index_entry then takes the owner of an $INDEX_ROOT attribute.
 */
#include "journal/decoders/index_operations.h"

#include "journal/core/log_record_header.h"
#include "journal/core/parse_state.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/i30_entries.h"

namespace zentrel {

void op_index_entry(byte_span data, uint16_t operation, uint64_t redo_flag) {
    auto& rec = state.v.rec;
    const std::string head = bytes_to_hex(slice_bytes(data, 0, 8));
    if (head == "1400140000000000") {  // a $SII entry of $Secure
        rec.target_text += ":$SII";
        return;
    }
    if (head == "1800140000000000") {  // a $SDH entry of $Secure
        rec.target_text += ";$Secure:$SDH;See LogFile_SecureSDH.csv";
        return;
    }
    if (operation == add_index_entry_root || operation == add_index_entry_allocation) {
        const int accepted = decode_i30_entry(data, operation, redo_flag);
        if (state.v.abort) return;
        // The attribute belongs to the folder, not to the file named in the entry. An accepted
        // entry has left its parent in saved_mft_number and the file in current_mft_number; a
        // rejected one has changed neither, so the current number is used.
        if (redo_flag == 1 && operation == add_index_entry_root)
            insert_attribute_item(accepted == 1 ? rec.saved_mft_number : rec.current_mft_number, rec.offset_in_mft,
                                  rec.redo_data_size, "$INDEX_ROOT");
        return;
    }
    if (operation == write_end_of_index_buffer) decode_i30_buffer_tail(data, redo_flag);
}

int decode_i30_entry(byte_span data, uint16_t operation, uint64_t redo_flag) {
    auto& v = state.v;
    i30_entry e;
    if (!read_i30_entry(data, 0, false, e)) return -1;
    accept_i30_entry(data, e, 1, redo_flag);
    record_entry_reference_name(e);
    v.rec.saved_mft_number = static_cast<int64_t>(e.parent_reference);
    v.rec.current_mft_number = static_cast<int64_t>(e.file_reference);
    v.remembered_mft_number = static_cast<int64_t>(e.file_reference);
    v.rec.record_name = e.name;
    v.rec.namespace_text = namespace_text(e.name_space);
    if (operation == add_index_entry_root || operation == delete_index_entry_root) v.rec.target_text = "$INDEX_ROOT";
    else if (operation == add_index_entry_allocation || operation == delete_index_entry_allocation)
        v.rec.target_text = "$INDEX_ALLOCATION";
    return 1;
}

bool decode_i30_buffer_tail(byte_span data, uint64_t redo_flag) {
    auto& v = state.v;
    uint64_t at = 0;
    i30_entry e;
    for (uint64_t number = 1;; ++number) {
        if (!read_i30_entry(data, at, true, e)) return number > 1;
        accept_i30_entry(data, e, number, redo_flag);
        v.rec.current_mft_number = static_cast<int64_t>(e.parent_reference);
        v.remembered_mft_number = v.rec.current_mft_number;
        v.rec.target_text = "$INDEX_ALLOCATION";
        record_entry_reference_name(e);
        at += e.size;
        // After the first entry 32 more bytes are needed, later a single byte is enough to try
        // again. With 120 bytes and a first entry of 96, 128 is past the end and the walk stops.
        const bool more = number == 1 ? at + 32 <= data.size() : at < data.size();
        if (!more) return true;
    }
}

void op_set_index_entry_vcn(byte_span) {}  // a VCN names no file

}  // namespace zentrel
