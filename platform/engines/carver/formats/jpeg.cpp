// JPEG: segment walk from SOI to EOI. Entropy-coded data may hold only
// stuffed 0xFF00, fill bytes and restart markers in their cyclic order, so
// overwritten or foreign data breaks the walk and the candidate is dropped.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_jpeg = 512ull << 20;
constexpr kind_info kinds[] = {{"jpg", "jpg", 2}};
constexpr signature sigs[] = {{0, "\xFF\xD8\xFF"}};

// C4, C8 and CC lie inside the range but do not start a frame.
bool is_sof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Only markers followed by a length field belong here, since check reads one next. A second SOI is
// not among them and rejects the candidate.
bool known_segment(uint8_t m) {
    return is_sof(m) || m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDD || m == 0xDE || m == 0xDF ||
           (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xF7 || m == 0xF8;
}

// Skips entropy-coded data from pos; returns the offset of the next marker.
uint64_t skip_entropy(data_window& w, uint64_t pos, uint64_t end, bool restarts) {
    // Each call covers one scan, so the cycle starts again at D0.
    unsigned next_rst = 0;
    while (pos < end) {
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, static_cast<size_t>(std::min<uint64_t>(end - pos, 1u << 18)), &p);
        if (n < 2) return data_window::npos;
        // The last byte is left out of the search so that ff[1] can be read.
        const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, n - 1));
        if (!ff) {
            // Keeps the last byte for the next round: it may be an FF whose partner is not in view
            // yet.
            pos += n - 1;
            continue;
        }
        uint64_t at = pos + static_cast<uint64_t>(ff - p);
        uint8_t b = ff[1];
        if (b == 0x00) {
            pos = at + 2;
        } else if (b >= 0xD0 && b <= 0xD7) {
            if (!restarts || b != 0xD0 + next_rst) return data_window::npos;
            next_rst = (next_rst + 1) & 7;
            pos = at + 2;
        } else if (b == 0xFF) {
            // Steps one byte, so the second FF is tried as a marker start: for FF FF D9 the offset
            // of the second FF is returned.
            pos = at + 1;  // fill byte before a marker
        } else {
            return at;
        }
        if (w.stopped()) return data_window::npos;
    }
    return data_window::npos;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t end = std::min(w.limit(), start + max_jpeg);
    // Skips SOI; the signature's third byte already belongs to the next marker.
    uint64_t pos = start + 2;
    bool sof = false, sos = false, restarts = false;
    for (int segments = 0; segments < 20000 && pos < end; ++segments) {
        const uint8_t* p = w.span(pos, 2);
        if (!p || p[0] != 0xFF) return false;
        uint8_t m = p[1];
        if (m == 0xFF) {
            ++pos;
            continue;
        }
        if (m == 0xD9) {
            if (!sof || !sos) return false;
            out.size = pos + 2 - start;
            return true;
        }
        if (!known_segment(m)) return false;
        auto len = w.be16(pos + 2);
        if (!len || *len < 2) return false;
        const uint8_t* seg = w.span(pos + 4, *len - 2u);
        if (!seg) return false;
        if (is_sof(m)) {
            unsigned nc = *len >= 8 ? seg[5] : 0;
            // Eight fixed bytes plus three per component: three components need a length of 17.
            if (*len < 8 || nc < 1 || nc > 4 || *len != 8 + 3 * nc) return false;
            // Height is not tested, because it may be zero here and given later by a DC segment.
            if (load_be16(seg + 3) == 0) return false;  // zero width
            sof = true;
        } else if (m == 0xDD) {
            if (*len != 4) return false;
            // An interval of zero turns restart markers off; the setting holds for later scans
            // too.
            restarts = load_be16(seg) != 0;
        }
        pos += 2u + *len;
        if (m == 0xDA) {
            unsigned ns = *len >= 3 ? seg[0] : 0;
            // One component needs a length of 8, three need 12.
            if (!sof || ns < 1 || ns > 4 || *len != 6 + 2 * ns) return false;
            sos = true;
            // Scan data has no length of its own. The walk resumes at the marker found, which may
            // open another scan, as in progressive files.
            pos = skip_entropy(w, pos, end, restarts);
            if (pos == data_window::npos) return false;
        }
    }
    return false;
}

}  // namespace

extern const format_def jpeg{"jpeg", kinds, sigs, check};

}  // namespace carver::formats
