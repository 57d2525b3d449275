// The fixed header of a journal log record and its operation codes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

constexpr uint64_t log_record_header_size = 0x30;  // client data follows

// Offsets in a log record: the record header, then the operation header that
// begins its client data.
namespace log_record {
constexpr uint64_t this_lsn = 0x00;
constexpr uint64_t client_previous_lsn = 0x08;
constexpr uint64_t client_undo_next_lsn = 0x10;
constexpr uint64_t client_data_length = 0x18;
constexpr uint64_t client_id = 0x1C;
constexpr uint64_t record_type = 0x20;
constexpr uint64_t transaction_id = 0x24;
constexpr uint64_t flags = 0x28;
constexpr uint64_t redo_operation = 0x30;
constexpr uint64_t undo_operation = 0x32;
constexpr uint64_t redo_offset = 0x34;
constexpr uint64_t redo_length = 0x36;
constexpr uint64_t undo_offset = 0x38;
constexpr uint64_t undo_length = 0x3A;
constexpr uint64_t target_attribute = 0x3C;
constexpr uint64_t lcns_to_follow = 0x3E;
constexpr uint64_t record_offset = 0x40;
constexpr uint64_t attribute_offset = 0x42;
constexpr uint64_t cluster_block_offset = 0x44;
constexpr uint64_t target_vcn = 0x48;
}  // namespace log_record

// Header fields as read; fields that lie past the record's end read as 0.
struct log_record_header {
    uint64_t lsn = 0;
    uint64_t previous_lsn = 0;
    uint64_t undo_next_lsn = 0;
    uint32_t client_data_length = 0;
    std::array<uint8_t, 4> client_id{};
    uint32_t record_type = 0;
    std::array<uint8_t, 4> transaction_id{};
    std::array<uint8_t, 2> flags{};
    uint16_t redo_operation = 0;
    uint16_t undo_operation = 0;
    uint16_t redo_offset = 0;
    uint16_t redo_length = 0;
    uint16_t undo_offset = 0;
    uint16_t undo_length = 0;
    std::array<uint8_t, 2> target_attribute{};
    std::array<uint8_t, 2> lcns_to_follow{};
    uint16_t offset_in_mft = 0;
    uint16_t attribute_offset = 0;
    int16_t cluster_index = 0;
    uint64_t target_vcn = 0;
};

enum log_operation : uint16_t {
    noop = 0x00,
    compensation_log_record = 0x01,
    initialize_file_record_segment = 0x02,
    deallocate_file_record_segment = 0x03,
    write_end_of_file_record_segment = 0x04,
    create_attribute = 0x05,
    delete_attribute = 0x06,
    update_resident_value = 0x07,
    update_nonresident_value = 0x08,
    update_mapping_pairs = 0x09,
    delete_dirty_clusters = 0x0A,
    set_new_attribute_sizes = 0x0B,
    add_index_entry_root = 0x0C,
    delete_index_entry_root = 0x0D,
    add_index_entry_allocation = 0x0E,
    delete_index_entry_allocation = 0x0F,
    write_end_of_index_buffer = 0x10,
    set_index_entry_vcn_root = 0x11,
    set_index_entry_vcn_allocation = 0x12,
    update_file_name_root = 0x13,
    update_file_name_allocation = 0x14,
    set_bits_in_nonresident_bitmap = 0x15,
    clear_bits_in_nonresident_bitmap = 0x16,
    hot_fix = 0x17,
    end_top_level_action = 0x18,
    prepare_transaction = 0x19,
    commit_transaction = 0x1A,
    forget_transaction = 0x1B,
    open_nonresident_attribute = 0x1C,
    open_attribute_table_dump = 0x1D,
    attribute_names_dump = 0x1E,
    dirty_page_table_dump = 0x1F,
    transaction_table_dump = 0x20,
    update_record_data_root = 0x21,
    update_record_data_allocation = 0x22,
    js_new_end_of_record = 0x25,
};

log_record_header read_log_record_header(byte_span record);

// Redo and undo data, cut at the record's end.
byte_span redo_data(byte_span record, const log_record_header& header);
byte_span undo_data(byte_span record, const log_record_header& header);

// Name of an operation code as the journal tools write it; "UNKNOWN" otherwise.
std::string operation_name(int64_t code);

}  // namespace zentrel
