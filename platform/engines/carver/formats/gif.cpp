// GIF: block walk from the screen descriptor to the trailer byte.
#include <algorithm>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_gif = 256ull << 20;
constexpr kind_info kinds[] = {{"gif", "gif", 2}};
constexpr signature sigs[] = {{0, "GIF87a"}, {0, "GIF89a"}};

// Skips a chain of data sub-blocks; offset after its terminator, or npos.
uint64_t skip_sub_blocks(data_window& w, uint64_t pos, uint64_t end) {
    while (pos < end) {
        auto n = w.u8(pos);
        if (!n) return data_window::npos;
        pos += 1u + *n;
        if (*n == 0) return pos;
    }
    return data_window::npos;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t end = std::min(w.limit(), start + max_gif);
    const uint8_t* h = w.span(start, 13);
    if (!h || load_le16(h + 6) == 0 || load_le16(h + 8) == 0) return false;
    uint64_t pos = start + 13;
    if (h[10] & 0x80) pos += 3u * (2u << (h[10] & 7));
    bool image = false;
    for (int blocks = 0; blocks < 1000000 && pos < end; ++blocks) {
        if (w.stopped()) return false;
        auto b = w.u8(pos);
        if (!b) return false;
        if (*b == 0x3B) {
            if (!image) return false;
            out.size = pos + 1 - start;
            return true;
        }
        if (*b == 0x21) {
            pos = skip_sub_blocks(w, pos + 2, end);
        } else if (*b == 0x2C) {
            const uint8_t* d = w.span(pos, 10);
            if (!d) return false;
            pos += 10;
            if (d[9] & 0x80) pos += 3u * (2u << (d[9] & 7));
            auto lzw = w.u8(pos);
            if (!lzw || *lzw < 1 || *lzw > 12) return false;
            pos = skip_sub_blocks(w, pos + 1, end);
            image = true;
        } else {
            return false;
        }
        if (pos == data_window::npos) return false;
    }
    return false;
}

}  // namespace

extern const format_def gif{"gif", kinds, sigs, check};

}  // namespace carver::formats
