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

// An attribute record: the resident or the non-resident header, the name
// after it, then the value or the mapping pairs (each 8-byte aligned).
struct attribute_spec {
    uint32_t type = 0x80;
    std::u16string name;
    bytes value;  // resident value
    bool non_resident = false;
    uint16_t flags = 0;
    uint64_t data_size = 0, initialized_size = 0;
    int16_t compression_unit = 0;
    bytes runs;                     // mapping pairs
    int mapping_pairs_offset = -1;  // -1: where the builder puts them
    int length = -1;                // -1: the built length
};
bytes make_attribute(const attribute_spec& a);

// Attribute values of $STANDARD_INFORMATION (72 bytes with the USN, or the
// older 48 bytes) and $FILE_NAME.
bytes standard_information_value(uint64_t usn, bool with_usn = true);
bytes file_name_value(const std::u16string& name, uint8_t name_space, uint64_t parent = 5);

// A file record: header (record number at 0x2C when the update-sequence
// offset is 0x30), the attributes from 0x38, the end marker.
struct file_record_spec {
    uint16_t sequence_offset = 0x30;
    uint16_t sequence_number = 3;
    uint64_t base_reference = 0;
    uint32_t record_number = 40;
    std::vector<bytes> attributes;
    bool end_marker = true;
};
bytes make_file_record(const file_record_spec& f);

// A change-journal record of version major.minor at offset 0.
struct usn_spec {
    uint16_t major = 2, minor = 0;
    uint64_t file = 40;
    uint16_t file_sequence = 2;
    uint64_t parent = 5;
    uint16_t parent_sequence = 5;
    uint64_t usn = 0x1000;
    uint64_t time = 127'000'000'000'001'234;
    uint32_t reason = 0x80000200;  // FILE_DELETE | CLOSE
    uint32_t source_info = 0;
    uint32_t security_id = 0;
    uint32_t attributes = 0x20;
    std::u16string name = u"gone.txt";
    int name_length = -1;  // bytes; -1: the name's
};
bytes make_usn_record(const usn_spec& u);

}  // namespace journal_test
