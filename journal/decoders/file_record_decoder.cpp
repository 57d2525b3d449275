// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/file_record_decoder.h"

namespace zentrel {

int64_t decode_file_record(byte_span, uint64_t) { return -1; }
void decode_attribute_record(byte_span, uint64_t) {}

}  // namespace zentrel
