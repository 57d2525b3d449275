// Which file and which stream a log record changes: the MFT record number
// from the record's position and the carry rules, the stream name from the
// open attribute tables.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Finds the row of the record's target attribute (regular or carved table).
void look_up_open_attribute();

// Position, carry rules and entry resolution, in this order.
void resolve_target();

// Label from the first two bytes of attribute data ("DATA", "INDEX_ROOT" ...);
// empty for anything else.
std::string attribute_type_label(byte_span data);

// Appends ":" and the UTF-16LE name (cut at its first NUL unit) to the target
// text; returns the name bytes.
std::string append_attribute_name(byte_span data);

bool is_all_digits(const std::string& text);

}  // namespace zentrel
