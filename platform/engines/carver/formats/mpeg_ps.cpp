// MPEG program streams: packs, system headers and PES packets are walked by
// their lengths up to the end code, or to the last sound packet when the end
// code is missing.
#include <algorithm>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_ps = 16ull << 30;
constexpr unsigned min_packets = 4;
constexpr kind_info kinds[] = {{"mpg", "mpg", 5}};
constexpr signature sigs[] = {{0, "\x00\x00\x01\xBA"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_ps);
    uint64_t pos = start;
    unsigned packets = 0;
    while (pos < limit && packets < (1u << 26)) {
        if ((packets & 1023) == 0 && w.stopped()) return false;
        const uint8_t* p = w.span(pos, 14);
        if (!p || p[0] || p[1] || p[2] != 1) break;
        uint8_t code = p[3];
        if (code == 0xB9) {
            pos += 4;
            ++packets;
            break;
        }
        if (code == 0xBA) {
            if ((p[4] & 0xC4) == 0x44) {  // MPEG-2 pack header
                pos += 14 + (p[13] & 7);
            } else if ((p[4] & 0xF1) == 0x21) {  // MPEG-1
                pos += 12;
            } else {
                break;
            }
        } else if (code >= 0xBB) {
            pos += 6 + uint64_t(load_be16(p + 4));
        } else {
            break;
        }
        ++packets;
    }
    if (packets < min_packets || pos > limit) return false;
    out.size = pos - start;
    return true;
}

}  // namespace

extern const format_def mpeg_ps{"mpeg_ps", kinds, sigs, check};

}  // namespace carver::formats
