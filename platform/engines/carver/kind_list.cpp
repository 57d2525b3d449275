// The kinds list: every format's kinds, in table order.
#include <cstring>
#include <vector>

#include "platform/engines/carver/format_def.h"
#include "platform/engines/carver/kind_list.h"

namespace carver {

namespace {
// Joins the kinds of all formats into one vector on first use; an id is a position in it, found by
// name or as a format's first position plus its own kind number.
struct kind_registry {
    std::vector<kind_info> kinds;
    std::vector<size_t> first_of_format;
    kind_registry() {
        for (const format_def* f : format_table()) {
            // Taken before the insert: formats with 2, 0 and 3 kinds start at 0, 2 and 2.
            first_of_format.push_back(kinds.size());
            kinds.insert(kinds.end(), f->kinds.begin(), f->kinds.end());
        }
    }
};
const kind_registry& registry() {
    static const kind_registry r;
    return r;
}
}  // namespace

std::span<const kind_info> carved_kinds() { return registry().kinds; }

// A linear search; a duplicate name gives the lowest id.
int kind_index(std::string_view name) {
    const auto& k = registry().kinds;
    for (size_t i = 0; i < k.size(); ++i)
        if (name == k[i].name) return static_cast<int>(i);
    return -1;
}

// Not range-checked: format must be below format_table().size().
size_t first_kind_of_format(size_t format) { return registry().first_of_format[format]; }

}  // namespace carver
