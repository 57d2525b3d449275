// Row types of the decoders' tables kept in the parse state. Every cell is a
// text: numbers as unpadded decimal, byte fields as "0x" and hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace zentrel {

using open_attribute_row = std::array<std::string, 14>;
using open_attribute_table = std::map<int64_t, open_attribute_row>;
using open_attribute_key_index = std::map<std::string, int64_t>;

// One name met in an $I30 index entry. FileName holds UTF-16LE bytes and
// the table key holds them too: both are length-aware, never C strings.
struct found_file {
    uint64_t MFTReference = 0;
    uint64_t MFTParentReference = 0;
    std::string FileName;
    std::string TimeStamp;
    uint64_t RealSize = 0;
};
using found_file_table = std::map<std::string, found_file>;

// A file a deletion record names, one per file reference and sequence number.
struct deleted_file {
    found_file file;
    bool folder = false;
    uint64_t lsn = 0;  // of the latest record that named it
};
// By file reference and sequence number.
using deleted_file_table = std::map<std::pair<uint64_t, uint64_t>, deleted_file>;

using reference_name_row = std::array<std::string, 3>;
using reference_name_table = std::map<int64_t, reference_name_row>;
using reference_name_index = std::map<std::string, int64_t>;

using attribute_offset_row = std::array<std::string, 2>;
using attribute_offset_table = std::map<uint64_t, attribute_offset_row>;
using attribute_offset_index = std::map<std::string, uint64_t>;

// One cell of an extended-attribute extraction row: text, number and a marker
// (-1 for a cell nobody has written yet).
struct extraction_cell {
    std::string text;
    uint64_t number = 0;
    int32_t marker = -1;
};
using extraction_row_cells = std::array<extraction_cell, 9>;
using extraction_table = std::map<uint64_t, extraction_row_cells>;

}  // namespace zentrel
