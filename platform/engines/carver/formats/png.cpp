// PNG: chunk walk from the signature to IEND, every chunk's CRC checked.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/engines/carver/checksums.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_png = 1ull << 30;
constexpr kind_info kinds[] = {{"png", "png", 2}};
constexpr signature sigs[] = {{0, "\x89PNG\r\n\x1A\n"}};

// Takes pos at the chunk's length field. The CRC covers type and data but not the length, hence
// the start at pos + 4 and the 4 extra bytes. Long chunks are fed through in pieces of at most
// max_span, leaving at on the stored CRC: for len 13, at pos + 21.
bool chunk_crc_ok(data_window& w, uint64_t pos, uint32_t len) {
    uint32_t crc = 0;
    uint64_t at = pos + 4, left = uint64_t(len) + 4;
    while (left) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, data_window::max_span));
        const uint8_t* p = w.span(at, n);
        if (!p) return false;
        crc = crc32_update(crc, p, n);
        at += n;
        left -= n;
    }
    auto stored = w.be32(at);
    return stored && *stored == crc;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    uint64_t pos = start + 8;
    bool idat = false;
    for (int chunks = 0; chunks < 1000000; ++chunks) {
        const uint8_t* h = w.span(pos, 8);
        if (!h) return false;
        uint32_t len = load_be32(h);
        if (len > 0x7FFFFFFFu || pos + 12 + len - start > max_png) return false;
        for (int i = 4; i < 8; ++i)
            if (!std::isalpha(h[i])) return false;
        bool ihdr = std::memcmp(h + 4, "IHDR", 4) == 0;
        // IHDR must be the first chunk and may not come again; the comparison rejects both cases.
        if ((chunks == 0) != ihdr || (ihdr && len != 13)) return false;
        bool iend = std::memcmp(h + 4, "IEND", 4) == 0;
        if (std::memcmp(h + 4, "IDAT", 4) == 0) idat = true;
        if (!chunk_crc_ok(w, pos, len)) return false;
        // Length, type and CRC add 12 bytes to the data, so a 13-byte IHDR puts the next chunk at
        // start + 33.
        pos += 12u + len;
        if (iend) {
            // An IEND reached before image data is no complete picture.
            if (!idat) return false;
            out.size = pos - start;
            return true;
        }
    }
    return false;
}

}  // namespace

extern const format_def png{"png", kinds, sigs, check};

}  // namespace carver::formats
