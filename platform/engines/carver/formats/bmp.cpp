// BMP: the file header's size, checked against the pixel array the info
// header describes.
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr kind_info kinds[] = {{"bmp", "bmp", 2}};
constexpr signature sigs[] = {{0, "BM"}};

// The file header, then the info header: the old 12-byte core header or one
// of the longer ones that begin like BITMAPINFOHEADER. Offsets count from the
// start of the file.
namespace file_header {
constexpr uint64_t size = 2;
constexpr uint64_t reserved = 6;
constexpr uint64_t pixel_offset = 10;
constexpr uint64_t length = 14;
}  // namespace file_header

namespace core_header {
constexpr uint64_t width = 18;
constexpr uint64_t height = 20;
constexpr uint64_t planes = 22;
constexpr uint64_t bit_count = 24;
constexpr uint64_t length = 12;
}  // namespace core_header

namespace info_header {
constexpr uint64_t header_size = 14;
constexpr uint64_t width = 18;
constexpr uint64_t height = 22;
constexpr uint64_t planes = 26;
constexpr uint64_t bit_count = 28;
constexpr uint64_t compression = 30;
constexpr uint64_t end = 54;  // of the 40-byte form
}  // namespace info_header

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, info_header::end);
    if (!h) return false;
    uint32_t size = load_le32(h + file_header::size), pixels = load_le32(h + file_header::pixel_offset),
             dib = load_le32(h + info_header::header_size);
    if (load_le32(h + file_header::reserved) != 0) return false;
    if (dib != core_header::length && dib != 40 && dib != 52 && dib != 56 && dib != 64 && dib != 108 && dib != 124)
        return false;
    if (pixels < file_header::length + dib || pixels >= size || size > (1u << 30)) return false;
    uint64_t width, height;
    unsigned planes, bpp, compression = 0;
    if (dib == core_header::length) {
        width = load_le16(h + core_header::width);
        height = load_le16(h + core_header::height);
        planes = load_le16(h + core_header::planes);
        bpp = load_le16(h + core_header::bit_count);
    } else {
        int32_t wd = static_cast<int32_t>(load_le32(h + info_header::width)),
                ht = static_cast<int32_t>(load_le32(h + info_header::height));
        if (wd <= 0 || ht == 0 || ht == INT32_MIN) return false;
        width = static_cast<uint64_t>(wd);
        height = static_cast<uint64_t>(ht < 0 ? -ht : ht);
        planes = load_le16(h + info_header::planes);
        bpp = load_le16(h + info_header::bit_count);
        compression = load_le32(h + info_header::compression);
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
