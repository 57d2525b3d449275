// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/secure_streams.h"

namespace zentrel {

void decode_secure_index_buffer(byte_span) {}
void decode_sds_entries(byte_span, uint64_t) {}

}  // namespace zentrel
