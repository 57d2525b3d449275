// $I30 index entries: reading and checking one entry, the steps for an
// accepted entry (store, report, debug row) and the walk over an index root
// or an "INDX" buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

struct i30_entry {
    uint64_t at = 0;  // offset of the entry in its data
    uint64_t file_reference = 0, file_sequence = 0;
    uint64_t parent_reference = 0, parent_sequence = 0;
    std::array<uint8_t, 2> flags{};
    uint32_t file_flags = 0;  // the file attribute flags the entry holds
    uint64_t times[4] = {};   // creation, modification, MFT change, access
    std::string change_time_text;
    uint64_t allocated_size = 0, real_size = 0;
    uint8_t name_space = 0;
    std::string name;  // UTF-16LE bytes, "|" turned into ":"
    uint64_t size = 0;
};

// Index time text: the local time with seven fraction digits; empty when invalid.
std::string index_time_text(uint64_t filetime);

// Reads the entry at `at`; false when a check rejects it. check_sizes adds
// the test of the allocated size against the real size.
bool read_i30_entry(byte_span data, uint64_t at, bool check_sizes, i30_entry& entry);

const char* namespace_text(uint8_t name_space);

// Store (names outside the DOS namespace alone), keep as deleted when the
// entry is the undo data of a delete-index-entry record (report mode 0), and
// the debug row.
void accept_i30_entry(byte_span data, const i30_entry& entry, uint64_t entry_number, uint64_t redo_flag);

// The reference name of a regular record's entry (not for DOS names).
void record_entry_reference_name(const i30_entry& entry);

// Entries of an "INDX" buffer (index_buffer_form) or of an index root; true
// when the first entry was accepted.
bool decode_i30_buffer(byte_span data, bool index_buffer_form, uint64_t redo_flag);

}  // namespace zentrel
