// BMP: the file header's size, checked against the pixel array the info
// header describes.
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr kind_info kinds[] = {{"bmp", "bmp", 2}};
constexpr signature sigs[] = {{0, "BM"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, 54);
    if (!h) return false;
    uint32_t size = load_le32(h + 2), pixels = load_le32(h + 10), dib = load_le32(h + 14);
    if (load_le32(h + 6) != 0) return false;  // reserved
    if (dib != 12 && dib != 40 && dib != 52 && dib != 56 && dib != 64 && dib != 108 && dib != 124) return false;
    if (pixels < 14 + dib || pixels >= size || size > (1u << 30)) return false;
    uint64_t width, height;
    unsigned planes, bpp, compression = 0;
    if (dib == 12) {
        width = load_le16(h + 18);
        height = load_le16(h + 20);
        planes = load_le16(h + 22);
        bpp = load_le16(h + 24);
    } else {
        int32_t wd = static_cast<int32_t>(load_le32(h + 18)), ht = static_cast<int32_t>(load_le32(h + 22));
        if (wd <= 0 || ht == 0 || ht == INT32_MIN) return false;
        width = static_cast<uint64_t>(wd);
        height = static_cast<uint64_t>(ht < 0 ? -ht : ht);
        planes = load_le16(h + 26);
        bpp = load_le16(h + 28);
        compression = load_le32(h + 30);
    }
    if (planes != 1 || width == 0 || height == 0 || width > 100000 || height > 100000) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (compression > 6) return false;
    if (compression == 0 || compression == 3 || compression == 6) {
        uint64_t row = (width * bpp + 31) / 32 * 4;
        uint64_t need = pixels + row * height;
        // Writers pad a little; a size far past the pixels is not this file.
        if (size < need || size > need + 4096) return false;
    }
    if (start + size > w.limit()) return false;
    out.size = size;
    out.weak_end = true;  // pixels carry no structure to check
    return true;
}

}  // namespace

extern const format_def bmp{"bmp", kinds, sigs, check};

}  // namespace carver::formats
