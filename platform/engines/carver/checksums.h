#pragma once
// Checksums the formats use to tell their own structures from junk.
#include <cstddef>
#include <cstdint>

namespace carver {

// CRC-32 as zip, png and gzip use it (reflected 0xEDB88320), continued from crc.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n);
// CRC-32 of ogg pages (0x04C11DB7, not reflected, no final xor).
uint32_t ogg_crc_update(uint32_t crc, const uint8_t* data, size_t n);
// FLAC frame header CRC-8 (0x07) and frame CRC-16 (0x8005).
uint8_t flac_crc8(const uint8_t* data, size_t n);
uint16_t flac_crc16_update(uint16_t crc, const uint8_t* data, size_t n);

}  // namespace carver
