// PSD and PSB: the sections after the header carry their lengths, and the
// merged image data's size follows from the header (raw) or from its row
// byte-count table (RLE), so the end is exact.
#include <algorithm>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_psd = 4ull << 30;
constexpr kind_info kinds[] = {{"psd", "psd", 2}};
constexpr signature sigs[] = {{0, "8BPS\0\x01"}, {0, "8BPS\0\x02"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, 26);
    if (!h) return false;
    bool psb = h[5] == 2;
    for (int i = 6; i < 12; ++i)
        if (h[i]) return false;
    uint16_t channels = load_be16(h + 12), depth = load_be16(h + 22), mode = load_be16(h + 24);
    uint32_t height = load_be32(h + 14), width = load_be32(h + 18);
    uint32_t max_side = psb ? 300000 : 30000;
    if (channels < 1 || channels > 56 || !height || !width || height > max_side || width > max_side) return false;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
    if (mode > 9 || mode == 5 || mode == 6) return false;
    uint64_t pos = start + 26;
    for (int section = 0; section < 3; ++section) {
        uint64_t len;
        if (section == 2 && psb) {
            auto l = w.be64(pos);
            if (!l) return false;
            len = *l;
            pos += 8;
        } else {
            auto l = w.be32(pos);
            if (!l) return false;
            len = *l;
            pos += 4;
        }
        pos += len;
        if (pos - start > max_psd) return false;
    }
    auto compression = w.be16(pos);
    if (!compression) return false;
    pos += 2;
    uint64_t rows = uint64_t(channels) * height;
    if (*compression == 0) {
        pos += (uint64_t(width) * depth + 7) / 8 * rows;
        out.weak_end = true;  // raw pixels carry no structure to check
    } else if (*compression == 1) {
        // Each row is PackBits data that must unpack to exactly one row.
        unsigned cw = psb ? 4 : 2;
        const uint64_t row_bytes = (uint64_t(width) * depth + 7) / 8;
        uint64_t table = pos;
        pos += rows * cw;
        for (uint64_t r = 0; r < rows; ++r) {
            if ((r & 1023) == 0 && w.stopped()) return false;
            const uint8_t* t = w.span(table + r * cw, cw);
            if (!t) return false;
            uint32_t len = psb ? load_be32(t) : load_be16(t);
            if (len > 2 * row_bytes + 16 || len > data_window::max_span) return false;
            const uint8_t* p = w.span(pos, len);
            if (!p) return false;
            uint64_t produced = 0;
            for (uint32_t i = 0; i < len;) {
                int8_t c = static_cast<int8_t>(p[i++]);
                if (c >= 0) {
                    produced += uint64_t(c) + 1;
                    i += uint32_t(c) + 1;
                } else if (c != -128) {
                    produced += uint64_t(1 - c);
                    i += 1;
                }
            }
            if (produced != row_bytes) return false;
            pos += len;
        }
    } else {
        return false;  // zip-compressed merged data has no length of its own
    }
    if (pos - start > max_psd || pos > w.limit()) return false;
    out.size = pos - start;
    return true;
}

}  // namespace

extern const format_def psd{"psd", kinds, sigs, check};

}  // namespace carver::formats
