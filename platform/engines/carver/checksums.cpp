/*
 * Computes CRCs over byte runs, the zip-style one through zlib and the ogg and FLAC ones through
 * lookup tables built on first use. The update functions take the previous result and return the
 * next, so a caller can feed data in pieces.
 */
#include "platform/engines/carver/checksums.h"

#include <zlib.h>

#include <array>

namespace carver {

namespace {
struct crc_tables {
    std::array<uint32_t, 256> ogg{};
    std::array<uint8_t, 256> crc8{};
    std::array<uint16_t, 256> crc16{};
    // An entry is the register after eight shifts of its index placed in the top byte, so entry 1
    // is the polynomial itself: crc8[1] is 0x07, crc16[1] is 0x8005.
    crc_tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            ogg[i] = r;
            uint8_t c8 = static_cast<uint8_t>(i);
            for (int b = 0; b < 8; ++b) c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
            crc8[i] = c8;
            uint16_t c16 = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b) c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
            crc16[i] = c16;
        }
    }
};
const crc_tables& tables() {
    static const crc_tables t;
    return t;
}
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
    while (n) {
        // zlib takes a uInt length, so a longer run goes in slices of 1 GiB.
        uInt part = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
        crc = static_cast<uint32_t>(::crc32(crc, data, part));
        data += part;
        n -= part;
    }
    return crc;
}

uint32_t ogg_crc_update(uint32_t crc, const uint8_t* data, size_t n) {
    const auto& t = tables().ogg;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

uint8_t flac_crc8(const uint8_t* data, size_t n) {
    const auto& t = tables().crc8;
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) c = t[c ^ data[i]];
    return c;
}

// Started at 0 and run over data followed by its own CRC, high byte first, this returns 0.
uint16_t flac_crc16_update(uint16_t crc, const uint8_t* data, size_t n) {
    const auto& t = tables().crc16;
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace carver
