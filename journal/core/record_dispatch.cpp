/*
 * Checks one log record at a time and sends its redo bytes, then its undo bytes, to the decoder
 * for the operation. decode_log_record is the entry; decode_checked fills state.v.rec from the
 * header, finds the target and calls both dispatchers. Redo must come first, because undo uses the
 * target text and row key it leaves. The record state is then emptied, but the operation and
 * target text of the last page-walk record stay for the next. Records met while carving
 * (carving_depth not 0) use separate open attribute tables and leave that memory unchanged.
 */
#include "journal/core/record_dispatch.h"

#include <algorithm>
#include <cstring>

#include "journal/core/log_record_header.h"
#include "journal/core/parse_state.h"
#include "journal/core/target_resolution.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/file_record_decoder.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/i30_entries.h"
#include "journal/decoders/index_operations.h"
#include "journal/decoders/open_attribute_tables.h"
#include "journal/decoders/quota_updates.h"
#include "journal/decoders/secure_streams.h"
#include "journal/decoders/usn_records.h"
#include "journal/decoders/value_updates.h"

namespace zentrel {
namespace {

record_observer observer_fn = nullptr;
void* observer_context = nullptr;

// Adding 7 and clearing the low three bits rounds up: 13 becomes 20, then 16, while 16 stays 16.
uint64_t rounded_to_8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

bool starts_with_indx(byte_span data) { return data.size() >= 4 && std::memcmp(data.data(), "INDX", 4) == 0; }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Either number is enough, so when the two differ one record can match two files.
bool mft_is(int64_t number) {
    const auto& rec = state.v.rec;
    return rec.current_mft_number == number || rec.saved_mft_number == number;
}

// In NTFS, record 9 is $Secure; 24 to 26 are the numbers that update_nonresident_value_redo labels
// $Quota, $ObjId and $Reparse.
bool system_index_file() { return mft_is(9) || mft_is(24) || mft_is(25) || mft_is(26); }

bool is_secure_index_target(const std::string& t) {
    return t == "$INDEX_ALLOCATION:$SII" || t == "$INDEX_ALLOCATION:$SDH";
}

// Records with a consistent header length; the rest are skipped unread.
bool consistent(const log_record_header& h) {
    const uint64_t redo_end = h.redo_offset + rounded_to_8(h.redo_length);
    const uint64_t undo_end = h.undo_offset + rounded_to_8(h.undo_length);
    if (h.redo_operation == set_new_attribute_sizes && h.client_data_length < undo_end) return false;
    const bool length_free = h.redo_operation == compensation_log_record ||
                             h.redo_operation == set_new_attribute_sizes || h.redo_operation == forget_transaction ||
                             h.redo_operation == noop || h.undo_operation == noop;
    if (h.client_data_length != undo_end && h.client_data_length != redo_end && !length_free) return false;
    return h.redo_operation <= update_record_data_allocation || h.redo_operation == js_new_end_of_record;
}

// Chooses a decoder in three stages: by the INDX signature, then by the target text if an open
// attribute row is known, and last by trying the bytes as change-journal records and then as $SDS
// entries.
void update_nonresident_value_redo() {
    auto& v = state.v;
    auto& rec = v.rec;
    const byte_span data = rec.redo_data;
    if (starts_with_indx(data)) {
        // While carving, the anchor and the target text are not consulted: the buffer is tried as
        // $I30, and as a $Secure index only if that decoder refuses it without an abort.
        if (v.carving_depth != 0) {
            if (!decode_i30_buffer(data, true, 1) && !v.abort) decode_secure_index_buffer(data);
            return;
        }
        if (v.anchor_mft_number == 9 || mft_is(9)) {
            if (v.anchor_mft_number == 9) {
                // A name found through an open attribute row is kept; only a record without one
                // gets this text. The literal is split because its last three characters together
                // would form the trigraph for a closing bracket.
                if (rec.open_attribute_key < 0)
                    rec.target_text =
                        "$INDEX_ALLOCATION(?"
                        "?)";
                rec.current_mft_number = 9;
            }
            const std::string& t = rec.target_text;
            if (is_secure_index_target(t) || t == "UNKNOWN:$SDH" || t == "UNKNOWN:$SII") {
                decode_secure_index_buffer(data);
            } else if (bytes_to_hex(slice_bytes(data, 108, 4)) == "49004900") {
                decode_secure_index_buffer(data);
                rec.target_text = "$INDEX_ALLOCATION:$SII";
            }
        } else {
            static const char* const system_targets[] = {"$INDEX_ALLOCATION($Quota?)", "$INDEX_ALLOCATION($ObjId?)",
                                                         "$INDEX_ALLOCATION($Reparse?)"};
            bool system_file = false;
            // n - 24 picks the label, so 25 gives $ObjId. An anchor match also sets the current
            // and remembered numbers; a match with the record's own numbers only keeps the buffer
            // from the $I30 decoder.
            for (int64_t n = 24; n <= 26 && !system_file; ++n) {
                if (v.anchor_mft_number == n) {
                    if (rec.open_attribute_key < 0) rec.target_text = system_targets[n - 24];
                    rec.current_mft_number = n;
                    v.remembered_mft_number = n;
                    system_file = true;
                } else if (mft_is(n)) {
                    system_file = true;
                }
            }
            if (!system_file && contains(rec.target_text, "$I30")) decode_i30_buffer(data, true, 1);
        }
        if (v.abort) return;
        // This comes last, so for a record without a row the previous record's text replaces a
        // label set above, unless that record opened an attribute.
        if (v.previous_redo_operation != open_nonresident_attribute && rec.open_attribute_key < 0)
            rec.target_text = v.previous_target_text;
        return;
    }
    // A row in either table makes the target text usable for the choice; a target not listed here
    // is left undecoded.
    if (rec.open_attribute_key >= 0 || rec.carved_open_attribute_key >= 0) {
        const std::string& t = rec.target_text;
        if (t == "$DATA:$SDS") {
            decode_sds_entries(data, 1);
        } else if (is_secure_index_target(t)) {
            decode_secure_index_buffer(data);
        } else if (t == "$EA") {
            op_update_non_resident_value(data);
        } else if (t == "$DATA:$J") {
            if (decode_usn_records(data) && !v.abort && v.carving_depth == 0)
                record_reference_name(static_cast<uint64_t>(rec.current_mft_number), rec.current_lsn, rec.record_name);
        }
        return;
    }
    // Without a row the bytes decide: a true result means they were taken as change-journal
    // records and nothing else is tried.
    if (decode_usn_records(data)) {
        if (!v.abort && v.carving_depth == 0)
            record_reference_name(static_cast<uint64_t>(rec.current_mft_number), rec.current_lsn, rec.record_name);
        return;
    }
    if (v.abort) return;
    if (v.previous_redo_operation == set_new_attribute_sizes) {
        // The file comes from the number remembered earlier. A redo without undo bytes that ends
        // exactly at 4096, such as offset 4000 with length 96, is labelled $DATA:$J; $SDS decoding
        // needs at least 32 undo bytes here.
        rec.current_mft_number = v.remembered_mft_number;
        if (rec.undo_length == 0 && rec.undo_operation == noop && rec.offset_in_mft + rec.redo_length == 4096)
            rec.target_text = "$DATA:$J";
        else if (rec.undo_length >= 32 && rec.undo_operation == update_nonresident_value) decode_sds_entries(data, 1);
    } else {
        decode_sds_entries(data, 1);
    }
}

void index_entry_redo() {
    auto& rec = state.v.rec;
    const uint16_t op = rec.redo_operation;
    if (rec.target_text.empty())
        rec.target_text =
            op == add_index_entry_root || op == delete_index_entry_root ? "$INDEX_ROOT" : "$INDEX_ALLOCATION";
    if (contains(rec.target_text, "$I30")) {
        decode_i30_entry(rec.redo_data, op, 1);
        if (!state.v.abort && op == add_index_entry_root)
            insert_attribute_item(rec.current_mft_number, rec.offset_in_mft, rec.redo_data_size, "$INDEX_ROOT");
    } else if (mft_is(9)) {
        // $Secure entries are not decoded, only labelled by their length. The suffix extends the
        // text, so the default above must be in place first.
        if (rec.redo_length == 40) rec.target_text += ":$SII";
        else if (rec.redo_length == 48) rec.target_text += ":$SDH";
    } else if (!(mft_is(24) || mft_is(25) || mft_is(26))) {
        op_index_entry(rec.redo_data, op, 1);
    }
}

void update_file_name(const char* target) {
    auto& v = state.v;
    if (v.previous_redo_operation == open_nonresident_attribute) {
        v.rec.target_text = v.previous_target_text;
    } else {
        v.rec.target_text = target;
        // -2 equals none of the file numbers tested through mft_is, so an old saved number cannot
        // match.
        v.rec.saved_mft_number = -2;
    }
}

void dispatch_redo() {
    auto& v = state.v;
    auto& rec = v.rec;
    const byte_span data = rec.redo_data;
    switch (rec.redo_operation) {
    case initialize_file_record_segment:
        if (rec.redo_length > 60) {
            const int64_t r = decode_file_record(data, 1);
            // A name is recorded only from a page-walk record whose decoding gave a number other
            // than -1 and did not abort.
            if (!v.abort && r != -1 && v.carving_depth == 0)
                record_reference_name(static_cast<uint64_t>(rec.current_mft_number), rec.current_lsn, rec.record_name);
        }
        break;
    case deallocate_file_record_segment: forget_attribute_items(); break;
    case create_attribute: {
        const std::string label = attribute_type_label(data);
        if (!label.empty()) insert_attribute_item(rec.current_mft_number, rec.offset_in_mft, rec.redo_data_size, label);
        if (!v.abort) decode_attribute_record(data, 1);
        break;
    }
    case update_resident_value: {
        // Looked up by file number and offset before decoding, so the decoder runs with the found
        // label; an empty result keeps the text from target resolution.
        std::string runs = attribute_label_at(rec.current_mft_number, rec.offset_in_mft);
        if (!runs.empty()) rec.target_text = std::move(runs);
        if (!v.abort) op_update_resident_value(data, 1);
        break;
    }
    case update_nonresident_value: update_nonresident_value_redo(); break;
    case update_mapping_pairs:
        op_update_mapping_pairs(data);
        // $DATA stays only if an attribute is listed at this file number and offset; otherwise the
        // text is emptied.
        rec.target_text = "$DATA";
        if (!v.abort && attribute_label_at(rec.current_mft_number, rec.offset_in_mft).empty()) rec.target_text.clear();
        break;
    case set_new_attribute_sizes:
        op_set_new_attribute_sizes(data);
        if (!v.abort && rec.offset_in_mft > 56) {
            rec.target_text = "??";
            std::string runs = attribute_label_at(rec.current_mft_number, rec.offset_in_mft);
            if (!runs.empty()) rec.target_text = std::move(runs);
        }
        break;
    case add_index_entry_root:
    case delete_index_entry_root:
    case add_index_entry_allocation:
    case delete_index_entry_allocation: index_entry_redo(); break;
    case write_end_of_index_buffer:
        if (rec.target_text.empty()) rec.target_text = "$INDEX_ALLOCATION";
        break;
    case set_index_entry_vcn_root:
        op_set_index_entry_vcn(data);
        rec.target_text = "$INDEX_ROOT";
        break;
    case set_index_entry_vcn_allocation:
        op_set_index_entry_vcn(data);
        rec.target_text = "$INDEX_ALLOCATION";
        break;
    case update_file_name_root: update_file_name("$INDEX_ROOT"); break;
    case update_file_name_allocation:
        // Only a page-walk record with a previous LSN of 0 takes its file number from the anchor.
        // It is also remembered, for use by later records.
        if (v.carving_depth == 0 && v.anchor_mft_number > 0 && rec.previous_lsn == 0) {
            rec.current_mft_number = v.anchor_mft_number;
            v.remembered_mft_number = v.anchor_mft_number;
        }
        update_file_name("$INDEX_ALLOCATION");
        break;
    case open_nonresident_attribute: {
        const bool regular = v.carving_depth == 0;
        // The row key is kept for dispatch_undo, which writes the attribute name into cell 12 of
        // that row. Without undo bytes that step never runs, so the cell is emptied below.
        rec.opened_row_key =
            regular ? decode_open_nonresident_attribute(data) : decode_open_nonresident_attribute_2(data);
        if (v.abort) break;
        if (rec.undo_length == 0 && rec.opened_row_key >= 0) {
            auto& table = regular ? v.open_attributes : v.carved_open_attributes;
            table[rec.opened_row_key][12].clear();
        }
        break;
    }
    case open_attribute_table_dump:
        // A dump replaces the whole table. Rows and key index are emptied together, so no key can
        // lead to a row that is gone.
        if (v.carving_depth == 0) {
            v.open_attributes.clear();
            v.open_attribute_keys.clear();
            decode_open_attribute_table(data, 1);
        } else {
            v.carved_open_attributes.clear();
            v.carved_open_attribute_keys.clear();
            decode_open_attribute_table_2(data, 1);
        }
        break;
    case attribute_names_dump:
        if (v.carving_depth == 0) decode_attribute_names_dump(data);
        break;
    case update_record_data_root:
    case update_record_data_allocation: op_update_record_data(data, 1); break;
    default: break;
    }
}

void dispatch_undo(byte_span record) {
    auto& v = state.v;
    auto& rec = v.rec;
    const byte_span data = rec.undo_data;
    switch (rec.undo_operation) {
    case noop:
        if (v.carving_depth == 0) {
            // The header's undo range is checked against the whole record, so a name that is cut
            // off is not taken.
            if (rec.undo_offset + rec.undo_length > record.size()) break;
            const std::string name = append_attribute_name(data);
            if (rec.opened_row_key >= 0) {
                std::string low;
                // Keeps every second byte, starting with the first: six bytes give bytes 0, 2 and
                // 4. The carved table below stores the name whole.
                for (size_t i = 0; i < name.size(); i += 2) low += name[i];
                v.open_attributes[rec.opened_row_key][12] = low;
            }
        } else {
            const std::string name = append_attribute_name(data);
            if (rec.opened_row_key >= 0) v.carved_open_attributes[rec.opened_row_key][12] = name;
        }
        break;
    case initialize_file_record_segment:
        if (rec.undo_data_size > 26) decode_file_record(data, 0);
        break;
    case create_attribute: {
        const std::string label = attribute_type_label(data);
        // The counterpart of the redo side: the item is removed by the same file number, offset,
        // size and label that create_attribute uses to insert it.
        if (!label.empty()) remove_attribute_item(rec.current_mft_number, rec.offset_in_mft, rec.undo_data_size, label);
        if (!v.abort) decode_attribute_record(data, 0);
        break;
    }
    case update_resident_value: op_update_resident_value(data, 0); break;
    case update_nonresident_value:
        if (starts_with_indx(data)) decode_i30_buffer(data, true, 0);
        break;
    case add_index_entry_root:
    case add_index_entry_allocation:
        if (mft_is(9)) {
            // The lengths tested here are 20 and 24, where the redo side tests 40 and 48 for the
            // same two indexes.
            if (rec.undo_length == 20) rec.target_text += ":$SII";
            else if (rec.undo_length == 24) rec.target_text += ":$SDH";
        } else if (!(mft_is(24) || mft_is(25) || mft_is(26))) {
            op_index_entry(data, rec.undo_operation, 0);
        }
        break;
    case write_end_of_index_buffer: {
        // The redo side of this operation turns an empty text into $INDEX_ALLOCATION, so such a
        // record reaches op_index_entry unless it belongs to a system index file.
        const std::string& t = rec.target_text;
        if (t == "$ATTRIBUTE_LIST") break;
        if (t == "$DATA:$SDS") decode_sds_entries(data, 0);
        else if (is_secure_index_target(t)) decode_secure_index_buffer(data);
        else if (!system_index_file() && contains(t, "$INDEX_ALLOCATION")) op_index_entry(data, rec.undo_operation, 0);
        break;
    }
    case update_record_data_root:
    case update_record_data_allocation: op_update_record_data(data, 0); break;
    default: break;
    }
}

void decode_checked(byte_span record, uint64_t lsn_limit) {
    auto& v = state.v;
    auto& rec = v.rec;
    rec.target_text.clear();
    const uint64_t lsn = field_at(record, log_record::this_lsn, 8);
    // With a fraction of 0.1 and a limit of 1000 the lower bound is 900: an LSN of 950 passes,
    // while 800 and 1001 are refused. This comes before the full header is read.
    if (lsn > lsn_limit || (1 - v.lsn_window_fraction) * static_cast<double>(lsn_limit) > static_cast<double>(lsn)) {
        reset_record_state();
        return;
    }
    const log_record_header h = read_log_record_header(record);
    rec.current_lsn = h.lsn;
    rec.previous_lsn = h.previous_lsn;
    rec.redo_operation = h.redo_operation;
    rec.undo_operation = h.undo_operation;
    rec.redo_offset = h.redo_offset;
    rec.redo_length = h.redo_length;
    rec.undo_offset = h.undo_offset;
    rec.undo_length = h.undo_length;
    rec.target_attribute = {h.target_attribute[1], h.target_attribute[0]};
    rec.open_attribute_key = rec.carved_open_attribute_key = rec.opened_row_key = -1;
    if (!consistent(h)) {
        reset_record_state();
        return;
    }
    // The look-up runs before resolve_target, and the offset, cluster and VCN fields are filled in
    // between, so the target is resolved with this record's values.
    look_up_open_attribute();
    rec.offset_in_mft = h.offset_in_mft;
    rec.attribute_offset = h.attribute_offset;
    const byte_span cluster = slice_bytes(record, log_record::cluster_block_offset, 2);
    // Zeroed first, so bytes the slice cannot supply stay 0.
    rec.cluster_index = {};
    std::copy(cluster.begin(), cluster.end(), rec.cluster_index.begin());
    const byte_span vcn = slice_bytes(record, log_record::target_vcn, 4);
    rec.target_vcn = {};
    std::copy(vcn.begin(), vcn.end(), rec.target_vcn.begin());
    resolve_target();

    if (rec.redo_length > 0) rec.redo_data = redo_data(record, h);
    if (rec.undo_length > 0) rec.undo_data = undo_data(record, h);
    if (rec.redo_length > 0) {
        // The header length decides whether a side is dispatched; the size kept here is that of
        // the bytes actually obtained, which the decoders and item lists use.
        rec.redo_data_size = rec.redo_data.size();
        dispatch_redo();
        if (v.abort) return;
    } else {
        rec.redo_data_size = 0;
    }
    if (rec.undo_length > 0) {
        rec.undo_data_size = rec.undo_data.size();
        dispatch_undo(record);
        if (v.abort) return;
    }
    // Refused, aborted and carved records never get here, so the next record is compared with the
    // last one completed by the page walk.
    if (v.carving_depth == 0) {
        v.previous_redo_operation = rec.redo_operation;
        v.previous_target_text = rec.target_text;
    }
    reset_record_state();
}

}  // namespace

void set_record_observer(record_observer observer, void* context) {
    observer_fn = observer;
    observer_context = context;
}

void reset_record_state() {
    auto& rec = state.v.rec;
    std::string target = std::move(rec.target_text), name = std::move(rec.record_name);
    std::string space = std::move(rec.namespace_text), modified = std::move(rec.file_name_modified);
    target.clear();
    name.clear();
    space.clear();
    // The default is the text 0, as in a fresh log_record_state, not an empty string.
    modified.assign("0");
    rec = log_record_state{};
    // The texts keep their buffers, so the next record allocates nothing.
    rec.target_text = std::move(target);
    rec.record_name = std::move(name);
    rec.namespace_text = std::move(space);
    rec.file_name_modified = std::move(modified);
}

void decode_log_record(byte_span record, uint64_t lsn_limit) {
    ++state.v.records_dispatched;
    try {
        // The observer runs before the LSN and header checks, so it also sees records that are
        // then refused. If it throws, the record is not decoded.
        if (observer_fn) observer_fn(record, lsn_limit, observer_context);
        decode_checked(record, lsn_limit);
    } catch (...) {
        // One bad record must not cost the names of every record after it.
        reset_record_state();
    }
}

}  // namespace zentrel
