// Builders of log records and $I30 index entries for the decoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace journal_test {

using bytes = std::vector<uint8_t>;

// An $I30 index entry: a $FILE_NAME key with its references, times and name.
struct index_entry_spec {
    uint64_t file = 40;
    uint16_t file_sequence = 1;
    uint64_t parent = 5;
    uint16_t parent_sequence = 1;
    uint16_t flags = 0;
    uint64_t times[4] = {0x01C3FF0000000000, 0x01C3FF0000000000, 0x01C3FF0000000000, 0x01C3FF0000000000};
    uint64_t allocated = 4096;
    uint64_t real = 1000;
    uint32_t attributes = 0x20;
    uint32_t ea_or_tag = 0;
    uint8_t name_space = 1;
    std::u16string name = u"file.txt";
    int name_length = -1;  // -1: the name's length
};
bytes make_index_entry(const index_entry_spec& e);

// An "INDX" buffer holding the entries one after another.
bytes make_index_buffer(const std::vector<bytes>& entries);

// A log record with its header fields and client data (redo then undo,
// each padded to 8 bytes unless the offsets are given).
struct log_record_spec {
    uint64_t lsn = 1000;
    uint64_t previous_lsn = 990;
    uint16_t redo_operation = 0;
    uint16_t undo_operation = 0;
    bytes redo, undo;
    uint16_t target_attribute = 0;
    uint16_t offset_in_mft = 0;
    int16_t cluster_index = 0;
    uint64_t target_vcn = 0;
    int client_length = -1;  // -1: computed
};
bytes make_log_record(const log_record_spec& r);

bytes utf16le(const std::u16string& s);

}  // namespace journal_test
