// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/attribute_offset_lists.h"

namespace zentrel {

std::string attribute_label_at(int64_t, uint64_t) { return {}; }
void insert_attribute_item(int64_t, uint64_t, uint64_t, std::string_view) {}
void remove_attribute_item(int64_t, uint64_t, uint64_t, std::string_view) {}
void forget_attribute_items() {}
void op_update_mapping_pairs(byte_span) {}
void op_set_new_attribute_sizes(byte_span) {}

}  // namespace zentrel
