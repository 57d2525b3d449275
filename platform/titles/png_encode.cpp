/*
 * Builds a complete PNG in memory: signature, IHDR, one IDAT with all the compressed rows, and
 * IEND. Pixels are first rewritten as straight-alpha RGBA rows and deflated by zlib, then each
 * part is framed as a chunk.
 */
#include "platform/titles/png_encode.h"

#include <zlib.h>

#include <algorithm>

#include <vector>

namespace {

// PNG integers are big-endian: 800 is written as 00 00 03 20.
void put32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The length counts data alone, while the CRC covers the four kind letters as well.
void chunk(std::string& out, const char* kind, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(kind, 4) + data;
    out += body;
    put32(out,
          static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string encode_png_bgra(const uint8_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return {};
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 4 + 1));
    for (int y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means unfiltered.
        raw.push_back(0);
        const uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < width; ++x) {
            // With a = 128, a stored 64 becomes (64 * 255 + 64) / 128 = 128. The cap at 255 covers
            // a colour larger than its alpha.
            const uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
            // Undo premultiplication for the straight alpha PNG stores.
            auto un = [a](uint8_t c) { return a == 0 ? uint8_t(0) : uint8_t(std::min(255, (c * 255 + a / 2) / a)); };
            raw.push_back(un(r));
            raw.push_back(un(g));
            raw.push_back(un(b));
            raw.push_back(a);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    // packed_size goes in as the buffer's capacity and comes back as the bytes used.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                  6) != Z_OK)
        return {};
    packed.resize(packed_size);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // 8 bits per channel, colour type 6 (RGBA), then three zero method bytes, which the explicit
    // length keeps in the string.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}
