// The library's one process-wide parse state. It serves one parse at a time:
// get_resp's thread owns everything except the control group.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "journal/core/byte_fields.h"
#include "journal/core/journal_tables.h"
#include "journal/core/page_fixup.h"
#include "journal/core/zentrel.h"

namespace zentrel {

// An output file of the debug switch; writes to a closed or failed file are dropped.
struct debug_file {
    int fd = -1;
    bool failed = false;
};

// The header of the last $DATA attribute met in the record, for its DataRuns row.
struct data_stream_texts {
    std::string stream_name;  // UTF-16LE bytes
    std::string flags_text;
    byte_vector non_resident;  // 0 or 1 byte
    std::string compression_unit_text, file_size_text, initialized_size_text, mapping_pairs_offset_text;
    byte_vector mapping_pairs;  // as stored, not decoded
};

// The change-journal record met in the record.
struct usn_record_texts {
    std::string usn_text, time_text, reason_text;
    std::string file_name;  // UTF-16LE bytes
};

// Decoded view of the last security descriptor met; read by nothing else.
struct security_descriptor_texts {
    std::string control_text;
    uint16_t control_value = 0;
    std::string owner_sid_text, group_sid_text;
};

// One access-control list of the last descriptor: one ":"-joined entry per ACE.
struct acl_texts {
    byte_vector revision;  // the ACL's first byte
    uint64_t ace_count = 0;
    std::string ace_type_list, ace_flags_list, access_mask_list, object_flags_list, object_type_list,
        inherited_object_type_list, sid_list;
};

// Values of the log record being decoded; emptied after every record.
struct log_record_state {
    uint64_t current_lsn = 0;
    uint64_t previous_lsn = 0;
    uint16_t redo_operation = 0;
    uint16_t undo_operation = 0;
    uint64_t redo_length = 0, undo_length = 0;
    uint64_t redo_offset = 0, undo_offset = 0;
    uint64_t offset_in_mft = 0, attribute_offset = 0;
    std::array<uint8_t, 2> target_attribute{};  // most significant byte first
    std::array<uint8_t, 2> cluster_index{};     // as stored
    std::array<uint8_t, 4> target_vcn{};        // low four bytes as stored
    byte_span redo_data, undo_data;             // inside the record
    uint64_t redo_data_size = 0, undo_data_size = 0;
    int64_t current_mft_number = 0;
    int64_t saved_mft_number = 0;
    std::string target_text;
    std::string record_name;  // UTF-16LE bytes
    uint64_t record_sequence_number = 0;
    std::string namespace_text;
    std::string file_name_modified = "0";
    std::string si_usn_text;
    std::string base_reference_text;
    data_stream_texts data_stream;
    usn_record_texts usn;

    // Row keys found or written for this record; -1 when none.
    int64_t open_attribute_key = -1;
    int64_t carved_open_attribute_key = -1;
    int64_t opened_row_key = -1;
};

// Values put back to their load-time contents at the end of every parse.
struct parse_values {
    // Page loop.
    uint64_t journal_length = 0;
    uint64_t page_count = 0;
    uint64_t page_offset = 0;
    journal_page page_buffer{};
    journal_page fixed_page{};
    // Header fields of this page (L, C, P, E in the rule tests) and of the next "RCRD" page.
    uint64_t last_lsn = 0, page_count_field = 0, page_position = 0, last_end_lsn = 0;
    uint64_t next_last_lsn = 0, next_page_count = 0, next_page_position = 0, next_last_end_lsn = 0;
    // The continuity rules, numbered 1-3 and 5-7 (there is no 4); each one
    // that holds means the page's last record does not continue on the next.
    bool last_record_ends_here = false;      // 1: L = E
    bool next_lsn_older = false;             // 2: L > nL
    bool next_end_lsn_older = false;         // 3: E > nE, nE not 0
    bool next_not_first_after_last = false;  // 5: C = P, nP > 1
    bool next_position_skips = false;        // 6: C != P, nP - P != 1
    bool next_position_repeats = false;      // 7: C != P, nP = P, C != nC
    bool chain_break = false;
    byte_vector pending_tail;
    byte_vector combined;
    uint64_t tail_page_count = 0;
    uint64_t equal_lsn_count = 0;
    uint64_t equal_lsn_run = 0;

    // Record walker.
    double lsn_window_fraction = 0.1;
    uint64_t carving_depth = 0;
    uint64_t carve_call_count = 0;
    uint64_t record_offset = 0;
    byte_span current_record;  // inside `combined`, valid while a record is decoded

    // Carver scratch: offsets of the carved bytes already decoded or already
    // carved from, and the levels waiting for a nested carving to end.
    byte_vector carve_marks;
    std::vector<uint64_t> carve_pending;

    // Record dispatch.
    uint64_t records_dispatched = 0;
    log_record_state rec;
    int32_t previous_redo_operation = -1;  // -1 until a regular record completes
    std::string previous_target_text;
    int64_t remembered_mft_number = -1;
    int64_t anchor_mft_number = 0;
    int64_t file_record_number = 0;  // of the last file record decoded; -1 when unknown

    // Sizes the decoders compute MFT record numbers with.
    uint64_t cluster_size = 0;
    uint64_t mft_record_size = 0;

    bool abort = false;  // set by a failing decoder; ends the parse with -1

    // Constant texts the decoders compare with or copy; writable, so the reset
    // puts them back.
    std::array<std::string, 17> attribute_type_texts = {
        "10000000", "20000000", "30000000", "40000000", "50000000", "60000000", "70000000", "80000000", "90000000",
        "a0000000", "b0000000", "c0000000", "d0000000", "e0000000", "f0000000", "00010000", "ffffffff"};
    std::string empty_time_text = "0000-00-00 00:00:00";
    std::string zero_text = "0";
    std::string empty_text;

    // Decoder tables.
    open_attribute_table open_attributes;
    open_attribute_key_index open_attribute_keys;
    open_attribute_table carved_open_attributes;
    open_attribute_key_index carved_open_attribute_keys;
    found_file_table found_files;
    deleted_file_table deleted_files;
    reference_name_table reference_names;
    reference_name_index reference_name_keys;
    attribute_offset_table attribute_offsets;
    attribute_offset_index attribute_offset_keys;
    uint64_t next_attribute_offset_row = 0;
    extraction_table extractions;
    uint64_t next_row_index = 0;
    uint64_t open_attribute_dump_lsn = 0;

    // Security descriptors of file records and $SDS entries.
    security_descriptor_texts security_descriptor_view;
    acl_texts sacl_view;
    acl_texts dacl_view;
};

struct parse_state {
    // Call inputs, kept after the call (get_logfile reads the volume fields).
    std::string device_path;
    uint64_t volume_offset = 0;
    uint64_t volume_length = 0;
    void* context = nullptr;
    parse_result_callback callback = nullptr;
    parse_result_callback_ex callback_ex = nullptr;  // instead of callback, by get_resp_ex
    uint8_t report_mode = 0;

    // Control: pause and stop under control_lock, finished under state_lock.
    // state_lock may be taken while control_lock is held, never the reverse.
    std::mutex control_lock;
    std::mutex state_lock;
    std::condition_variable resume_signal;
    bool pause = false;
    bool stop = false;
    bool finished = false;

    // Debug switches: set by showDebugMessage before a parse.
    std::atomic<bool> debug{false};
    std::atomic<bool> i30_rows{false};
    std::atomic<bool> usn_rows{false};
    std::string debug_folder;

    parse_values v;

    debug_file raw_dump;
    debug_file i30_csv;
    debug_file data_runs_csv;
    debug_file usn_csv;
};

extern parse_state state;

// Clears every per-parse value and writes the fixed sizes and the extraction
// header row; called after the debug files are opened.
void setup_parse_state();

// Closes the debug files, turns the row switches off and puts every value
// back to its load-time contents. Inputs and control are left alone.
void reset_parse_state();

// Row of the extraction table, inserted with new cells when missing.
extraction_row_cells& extraction_row(uint64_t index);

}  // namespace zentrel
