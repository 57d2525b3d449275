// Names of codes and flag sets read from journal records.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"
#include "journal/core/journal_tables.h"

namespace zentrel {

// The attribute type codes the decoders recognise.
enum attribute_type_code : uint32_t {
    standard_information = 0x10,
    attribute_list = 0x20,
    file_name = 0x30,
    object_id = 0x40,
    security_descriptor = 0x50,
    volume_name = 0x60,
    volume_information = 0x70,
    data = 0x80,
    index_root = 0x90,
    index_allocation = 0xA0,
    bitmap = 0xB0,
    reparse_point = 0xC0,
    ea_information = 0xD0,
    ea = 0xE0,
    property_set = 0xF0,
    logged_utility_stream = 0x100,
    attribute_list_end = 0xFFFFFFFF,
};

// Name by the first two stored bytes of a type code; "UNKNOWN" otherwise.
std::string attribute_type_name(byte_span first_two_bytes);

// Key of the first entry (ascending) whose first text contains needle, 0 when
// want_zero is set, -1 when none matches.
int64_t find_open_attribute(const open_attribute_table& table, const std::string& needle, bool want_zero);

std::string stream_flags_text(byte_span flags);
std::string file_attribute_flags_text(byte_span flags);
std::string guid_text(byte_span bytes, bool braces);
std::string pad_three_digits(const std::string& text);

}  // namespace zentrel
