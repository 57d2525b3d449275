// MP3: an optional ID3v2 tag, then MPEG audio frames whose headers agree on
// version, layer and sample rate, each found where the previous one's length
// says; the stream ends at the last such frame, plus an ID3v1 tag after it.
// A short run of frames is not enough to tell audio from chance.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_mp3 = 1ull << 30;
constexpr unsigned min_frames = 8;
constexpr kind_info kinds[] = {{"mp3", "mp3", 4}};
constexpr signature sigs[] = {{0, "ID3"},      {0, "\xFF\xFB"}, {0, "\xFF\xFA"}, {0, "\xFF\xF3"},
                              {0, "\xFF\xF2"}, {0, "\xFF\xE3"}, {0, "\xFF\xE2"}};

// Frame length of the header at p, 0 when it is no layer III header.
unsigned frame_length(const uint8_t* p, uint32_t& key) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    unsigned version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    unsigned bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    static const unsigned v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const unsigned v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const unsigned rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    unsigned vrow = version == 3 ? 2 : version == 2 ? 1 : 0;
    unsigned rate = rates[vrow][rate_index];
    unsigned kbps = version == 3 ? v1[bitrate_index] : v2[bitrate_index];
    key = (uint32_t(p[1]) << 8 | (p[2] & 0x0C)) & 0xFFFC;
    return (version == 3 ? 144000 : 72000) * kbps / rate + padding;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_mp3);
    uint64_t pos = start;
    const uint8_t* h = w.span(start, 10);
    if (!h) return false;
    if (std::memcmp(h, "ID3", 3) == 0) {
        if (h[3] < 2 || h[3] > 4 || (h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
        uint32_t size = uint32_t(h[6]) << 21 | uint32_t(h[7]) << 14 | uint32_t(h[8]) << 7 | h[9];
        pos += 10 + size + ((h[5] & 0x10) ? 10 : 0);
        // Some writers pad the tag beyond its stated size.
        for (int pad = 0; pad < 65536; ++pad) {
            auto b = w.u8(pos);
            if (!b || *b != 0) break;
            ++pos;
        }
    }
    uint32_t first_key = 0;
    unsigned frames = 0;
    while (pos < limit) {
        if ((frames & 1023) == 0 && w.stopped()) return false;
        const uint8_t* f = w.span(pos, 4);
        if (!f) break;
        uint32_t key = 0;
        unsigned len = frame_length(f, key);
        if (!len || (frames && key != first_key) || pos + len > limit) break;
        if (!frames) first_key = key;
        ++frames;
        pos += len;
    }
    if (frames < min_frames) return false;
    if (w.equals(pos, "TAG")) pos += 128;
    if (pos > limit) return false;
    out.size = pos - start;
    return true;
}

}  // namespace

extern const format_def mp3{"mp3", kinds, sigs, check};

}  // namespace carver::formats
