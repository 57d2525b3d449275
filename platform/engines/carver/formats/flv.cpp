// FLV: tags are walked while each is followed by its own correct back
// pointer; the file ends after the last such tag.
#include <algorithm>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_flv = 16ull << 30;
constexpr kind_info kinds[] = {{"flv", "flv", 5}};
constexpr signature sigs[] = {{0, "FLV\x01"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_flv);
    const uint8_t* h = w.span(start, 13);
    if (!h || (h[4] & 0xFA) || load_be32(h + 5) != 9 || load_be32(h + 9) != 0) return false;
    uint64_t pos = start + 13;
    unsigned tags = 0;
    while (pos < limit && tags < (1u << 26)) {
        if ((tags & 1023) == 0 && w.stopped()) return false;
        const uint8_t* t = w.span(pos, 11);
        if (!t) break;
        uint8_t type = t[0] & 0x1F;
        uint32_t size = uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
        if ((type != 8 && type != 9 && type != 18) || (t[8] | t[9] | t[10])) break;
        auto back = w.be32(pos + 11 + size);
        if (!back || *back != 11 + size) break;
        pos += 15 + uint64_t(size);
        ++tags;
    }
    if (tags == 0) return false;
    out.size = pos - start;
    return true;
}

}  // namespace

extern const format_def flv{"flv", kinds, sigs, check};

}  // namespace carver::formats
