// Not decoded yet: the dispatch reaches these and they leave everything as it is.
#include "journal/decoders/usn_records.h"

namespace zentrel {

bool decode_usn_records(byte_span) { return false; }

}  // namespace zentrel
