// The journal's open attribute table, rebuilt from OpenNonresidentAttribute,
// OpenAttributeTableDump and AttributeNamesDump records. One table for the
// regular walk, one for carved records; rows are found by exact key text.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"
#include "journal/core/journal_tables.h"

namespace zentrel {

// "0x" and four lowercase hex digits: the key text of a table offset.
std::string open_attribute_key_text(uint64_t offset);

// Row key held for the key text, -1 when absent.
int64_t open_attribute_row_key(const open_attribute_key_index& index, const std::string& key_text);

// One entry of 40 or 44 bytes into the regular (or carved) table under the
// record's target attribute; the row key, -1 when nothing was written.
int64_t decode_open_nonresident_attribute(byte_span redo);
int64_t decode_open_nonresident_attribute_2(byte_span redo);

// A whole dump into the regular or the carved table (emptied by the caller).
void decode_open_attribute_table(byte_span redo, uint64_t fallback);
void decode_open_attribute_table_alt(byte_span redo, uint64_t fallback);
void decode_open_attribute_table_2(byte_span redo, uint64_t fallback);
void decode_open_attribute_table_2_alt(byte_span redo, uint64_t fallback);

void decode_attribute_names_dump(byte_span redo);

uint64_t open_attribute_table_size();   // regular rows
uint64_t open_attribute_table_count();  // carved rows
void open_attribute_table_clear();

}  // namespace zentrel
