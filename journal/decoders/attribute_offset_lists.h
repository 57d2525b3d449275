// Per MFT record, the list of the record's attributes by offset, and the
// records that change attribute sizes and mapping pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/byte_fields.h"

namespace zentrel {

// The label of the attribute at the offset of the record; empty when unknown.
std::string attribute_label_at(int64_t mft_number, uint64_t offset_in_mft);
// Enters an attribute created at the offset, size bytes long: later items move up.
void insert_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view label);
// Takes the attribute at the offset out, size bytes long: later items move down.
void remove_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view label);
// Empties the list of the current record.
void forget_attribute_items();
// Stores the attribute list text of a whole file record under the last file
// record number; nothing when that number is unknown.
void set_attribute_offsets_row(const std::string& list);
void op_update_mapping_pairs(byte_span data);
void op_set_new_attribute_sizes(byte_span data);

}  // namespace zentrel
