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

// The header and logical screen descriptor.
namespace screen {
constexpr uint64_t width = 6;
constexpr uint64_t height = 8;
constexpr uint64_t packed_fields = 10;
constexpr uint64_t end = 13;
}  // namespace screen

namespace image_descriptor {
constexpr uint64_t packed_fields = 9;
constexpr uint64_t size = 10;
}  // namespace image_descriptor

constexpr uint64_t extension_header = 2;  // the introducer and the label

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t end = std::min(w.limit(), start + max_gif);
    const uint8_t* h = w.span(start, screen::end);
    if (!h || load_le16(h + screen::width) == 0 || load_le16(h + screen::height) == 0) return false;
    uint64_t pos = start + screen::end;
    const uint8_t packed = h[screen::packed_fields];
    if (packed & 0x80) pos += 3u * (2u << (packed & 7));  // the global colour table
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
            pos = skip_sub_blocks(w, pos + extension_header, end);
        } else if (*b == 0x2C) {
            const uint8_t* d = w.span(pos, image_descriptor::size);
            if (!d) return false;
            pos += image_descriptor::size;
            const uint8_t local = d[image_descriptor::packed_fields];
            if (local & 0x80) pos += 3u * (2u << (local & 7));  // the local colour table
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
