// Resident and non-resident value updates and extended attribute extraction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Extraction bounds: rows (files) per parse and bytes per output file.
constexpr uint64_t max_extraction_rows = 1024;
constexpr uint64_t max_extraction_file_size = 1 << 20;
// Longest escaped attribute name in an output file name.
constexpr size_t max_escaped_ea_name = 96;

void op_update_resident_value(byte_span data, uint64_t redo_flag);

// The part of a $STANDARD_INFORMATION value an update carries; its times are
// checked for a local time.
void decode_partial_standard_information(byte_span data);

// Extended attribute values of $EA data, each into a file of its own in the
// debug folder; nothing while the debug outputs are off.
void op_update_non_resident_value(byte_span data);

// The output file name of an extended attribute: its name (8-bit, from the
// disk) with every byte outside [A-Za-z0-9._-] written as %hh, bounded.
std::string extraction_file_name(int64_t mft_number, std::string_view ea_name, uint64_t lsn);

}  // namespace zentrel
