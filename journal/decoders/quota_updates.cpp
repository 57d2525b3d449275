// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/quota_updates.h"

namespace zentrel {

void op_update_record_data(byte_span, uint64_t) {}

}  // namespace zentrel
