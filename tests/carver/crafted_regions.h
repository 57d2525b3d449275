#pragma once
// Regions of a disk crafted so that a deep scan checks a candidate file at
// every 512-byte start and each check reaches far: the worst cases of the
// carved formats' structure walks. Shared by the carver tests (what is found)
// and bench/carver (how the time grows with the region).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace carver_test {

inline void put_le16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A PDF header and an object in every sector, and no %%EOF anywhere: every
// start searches on to the end of the region for one.
inline std::vector<uint8_t> crafted_pdf(size_t bytes) {
    std::vector<uint8_t> b(bytes, ' ');
    static const char sector[] = "%PDF-1.4\n1 0 obj\n<< /Length 0 >>\nendobj\n";
    for (size_t at = 0; at + 512 <= bytes; at += 512) std::memcpy(&b[at], sector, sizeof sector - 1);
    return b;
}

// A stored local entry in every sector, each leading to the next, and no
// central directory: every start walks the chain to the region's end.
inline std::vector<uint8_t> crafted_zip(size_t bytes) {
    std::vector<uint8_t> b(bytes, 'x');
    for (size_t at = 0; at + 512 <= bytes; at += 512) {
        put_le32(b, at, 0x04034b50);
        put_le16(b, at + 4, 20);
        put_le16(b, at + 6, 0);
        put_le16(b, at + 8, 0);              // stored
        put_le32(b, at + 14, 0);             // crc
        put_le32(b, at + 18, 512 - 30 - 5);  // compressed size
        put_le32(b, at + 22, 512 - 30 - 5);  // size
        put_le16(b, at + 26, 5);             // name length
        put_le16(b, at + 28, 0);             // extra length
        std::memcpy(&b[at + 30], "a.txt", 5);
    }
    return b;
}

// A TIFF header in every sector before the last quarter (at most 2 MiB), its
// IFD chained to itself, with strip offset and size arrays that fill that
// quarter (zeros: strips of nothing). Every start reads both arrays; the first start
// is a file that runs to the region's end. With mismatched counts (one size
// fewer than offsets) no start is a file.
inline std::vector<uint8_t> crafted_tiff(size_t bytes, bool mismatched = false) {
    std::vector<uint8_t> b(bytes, 0);
    // Each array at most the 1 MiB a check may hold at once.
    const size_t arrays = std::min<size_t>(bytes / 4, 2u << 20) / 8 * 8, arrays_at = bytes - arrays;
    const uint32_t count = uint32_t(arrays / 8);
    for (size_t at = 0; at + 512 <= arrays_at; at += 512) {
        std::memcpy(&b[at], "II*\0", 4);
        put_le32(b, at + 4, 8);
        size_t e = at + 8;
        put_le16(b, e, 3);
        const uint32_t offsets = uint32_t(arrays_at - at), sizes = offsets + 4 * count;
        const uint32_t entries[3][4] = {
            {256, 3, 1, 16}, {273, 4, count, offsets}, {279, 4, mismatched ? count - 1 : count, sizes}};
        for (int i = 0; i < 3; ++i) {
            put_le16(b, e + 2 + 12 * size_t(i), uint16_t(entries[i][0]));
            put_le16(b, e + 4 + 12 * size_t(i), uint16_t(entries[i][1]));
            put_le32(b, e + 6 + 12 * size_t(i), entries[i][2]);
            put_le32(b, e + 10 + 12 * size_t(i), entries[i][3]);
        }
        put_le32(b, e + 2 + 36, 8);  // the next IFD is this one
    }
    return b;
}

// An OLE2 header in every sector whose DIFAT starts at the next sector and
// comes back to one sector forever, while the header asks for the most FAT
// sectors a file may have.
inline std::vector<uint8_t> crafted_ole2(size_t bytes) {
    std::vector<uint8_t> b(bytes, 0);
    for (size_t at = 0; at + 512 <= bytes; at += 512) {
        std::memcpy(&b[at], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        put_le16(b, at + 24, 0x3E);
        put_le16(b, at + 26, 3);
        put_le16(b, at + 28, 0xFFFE);
        put_le16(b, at + 30, 9);
        put_le16(b, at + 32, 6);
        put_le32(b, at + 44, (2u << 30) / 512 / 128);  // FAT sectors
        put_le32(b, at + 48, 0);                       // directory
        put_le32(b, at + 68, 0);                       // DIFAT: the next sector
        put_le32(b, at + 72, 0xFFFFFFFF);
        // FAT sectors 1..109; the last, read as a DIFAT's next, is 109: that
        // sector's own last word says 109 again.
        for (uint32_t i = 0; i < 109; ++i) put_le32(b, at + 76 + 4 * i, i + 1);
    }
    return b;
}

}  // namespace carver_test
