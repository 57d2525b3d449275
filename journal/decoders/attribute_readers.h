// Readers of single attributes met in file records and attribute records:
// the USN of $STANDARD_INFORMATION, the name of $FILE_NAME and the common
// attribute header.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

struct attribute_parts {
    byte_vector value;  // resident value; empty for a non-resident attribute
    std::string name;   // low byte of each UTF-16 unit of the attribute's name
    uint64_t non_resident = 0;
};

// bytes hold the attribute at offset. Sets the record's USN text.
void decode_standard_information(byte_span bytes, uint64_t offset);

// bytes hold the attribute at offset. Sets the record's name and namespace text.
void decode_file_name(byte_span bytes, uint64_t offset);

attribute_parts read_attribute_parts(byte_span attribute);

// "POSIX", "WIN32", "DOS", "DOS+WIN32" or "UNKNOWN".
const char* file_name_namespace_text(uint8_t name_space);

// UTF-16LE bytes with every unit "|" turned into ":".
void replace_bars(std::string& utf16_name);

}  // namespace zentrel
