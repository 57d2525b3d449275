// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/value_updates.h"

namespace zentrel {

void op_update_resident_value(byte_span, uint64_t) {}
void op_update_non_resident_value(byte_span) {}

}  // namespace zentrel
