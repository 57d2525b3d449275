#pragma once
// Maps a format's own kind numbers to ids in carved_kinds().
#include <cstddef>

namespace carver {
// Id of the first kind of the format at `format` in format_table().
size_t first_kind_of_format(size_t format);
}  // namespace carver
