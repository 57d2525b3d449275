// FLAC: metadata blocks, then frames. Frames carry no length, so each one
// ends where a CRC-16 over it comes out zero and the next valid frame header
// (CRC-8) begins, or, for the last frame, where the sample count of the
// stream info is reached.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/checksums.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_flac = 2ull << 30;
constexpr uint32_t max_frame_default = 1u << 20;
constexpr kind_info kinds[] = {{"flac", "flac", 4}};
constexpr signature sigs[] = {{0, "fLaC\0"}, {0, "fLaC\x80"}};

// Parses the frame header at p (n bytes available): its length and the
// number of samples in the frame; 0 when it is not a sound header.
unsigned frame_header(const uint8_t* p, size_t n, uint32_t& samples) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
    unsigned bs = p[2] >> 4, sr = p[2] & 15, ch = p[3] >> 4, ss = (p[3] >> 1) & 7;
    if (bs == 0 || sr == 15 || ch > 10 || ss == 3 || (p[3] & 1)) return 0;
    unsigned i = 4;
    unsigned extra = 0;
    if (p[i] < 0x80) extra = 0;
    else if ((p[i] & 0xE0) == 0xC0) extra = 1;
    else if ((p[i] & 0xF0) == 0xE0) extra = 2;
    else if ((p[i] & 0xF8) == 0xF0) extra = 3;
    else if ((p[i] & 0xFC) == 0xF8) extra = 4;
    else if ((p[i] & 0xFE) == 0xFC) extra = 5;
    else if (p[i] == 0xFE) extra = 6;
    else return 0;
    i += 1 + extra;
    if (i + 5 > n) return 0;
    for (unsigned k = 1; k <= extra; ++k)
        if ((p[4 + k] & 0xC0) != 0x80) return 0;
    if (bs == 1) samples = 192;
    else if (bs <= 5) samples = 576u << (bs - 2);
    else if (bs == 6) samples = p[i++] + 1u;
    else if (bs == 7) samples = load_be16(p + i) + 1u, i += 2;
    else samples = 256u << (bs - 8);
    if (sr == 12) i += 1;
    else if (sr == 13 || sr == 14) i += 2;
    if (i >= n) return 0;
    return flac_crc8(p, i) == p[i] ? i + 1 : 0;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_flac);
    uint64_t pos = start + 4;
    uint64_t total = 0;
    uint32_t max_frame = 0;
    for (int blocks = 0;; ++blocks) {
        const uint8_t* b = w.span(pos, 4);
        if (!b || blocks > 1000) return false;
        unsigned type = b[0] & 0x7F;
        uint32_t len = uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (type == 127 || (blocks == 0 && (type != 0 || len != 34)) || (blocks && type == 0)) return false;
        if (blocks == 0) {
            const uint8_t* si = w.span(pos + 4, 34);
            if (!si) return false;
            max_frame = uint32_t(si[7]) << 16 | uint32_t(si[8]) << 8 | si[9];
            total = (uint64_t(si[13] & 15) << 32) | load_be32(si + 14);
        }
        pos += 4 + len;
        if (b[0] & 0x80) break;
    }
    const uint32_t frame_bound = max_frame ? max_frame + 16 : max_frame_default;
    uint64_t samples_done = 0;
    for (unsigned frames = 0; frames < (1u << 26); ++frames) {
        if ((frames & 63) == 0 && w.stopped()) return false;
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, 32, &p);
        uint32_t samples = 0;
        unsigned hl = frame_header(p, n, samples);
        if (!hl) return false;
        samples_done += samples;
        const bool last = total && samples_done >= total;
        // Walk the frame byte by byte until its CRC-16 closes.
        uint16_t crc = 0;
        uint64_t at = pos, stop_at = std::min(limit, pos + frame_bound);
        uint64_t next = 0, first_close = 0;
        while (at < stop_at && !next) {
            const uint8_t* q = nullptr;
            size_t m = w.peek(at, static_cast<size_t>(std::min<uint64_t>(stop_at - at, 1u << 16)), &q);
            if (!m) break;
            for (size_t i = 0; i < m; ++i) {
                crc = flac_crc16_update(crc, q + i, 1);
                uint64_t end = at + i + 1;
                if (crc != 0 || end < pos + hl + 3) continue;
                if (!first_close) first_close = end;
                if (last) {
                    next = end;
                    break;
                }
                const uint8_t* nh = nullptr;
                size_t nn = w.peek(end, 32, &nh);
                uint32_t ns = 0;
                if (frame_header(nh, nn, ns)) {
                    next = end;
                    break;
                }
                // The peek moved the window; read this chunk again from here.
                m = w.peek(at, m, &q);
                if (m <= i) break;
            }
            if (!next) at += m;
        }
        // Without a sample count the stream ends where no frame follows.
        const bool open_end = !next && !total && first_close;
        if (open_end) next = first_close;
        if (!next) return false;
        pos = next;
        if (open_end) {
            out.size = pos - start;
            return true;
        }
        if (last) {
            out.size = pos - start;
            return true;
        }
    }
    return false;
}

}  // namespace

extern const format_def flac{"flac", kinds, sigs, check};

}  // namespace carver::formats
