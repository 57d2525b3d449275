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
void insert_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view label);
void remove_attribute_item(int64_t mft_number, uint64_t offset_in_mft, uint64_t size, std::string_view label);
void forget_attribute_items();
void op_update_mapping_pairs(byte_span data);
void op_set_new_attribute_sizes(byte_span data);

}  // namespace zentrel
