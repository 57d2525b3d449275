#pragma once
// Fixed-width fields of on-disk structures (boot sectors, partition tables,
// carved formats, "$I" records). Two kinds of reader: loads from a pointer
// the caller has already checked, and reads at an offset into a span that
// check for themselves and give nothing when any byte of the field lies
// past the end, so a length taken from the disk cannot reach outside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

using byte_span = std::span<const uint8_t>;

inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32); }
inline uint16_t load_be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }

// True when [at, at + width) lies inside bytes; at + width is never
// computed, so offsets from the disk cannot wrap.
inline bool holds(byte_span bytes, std::size_t at, std::size_t width) {
    return at <= bytes.size() && bytes.size() - at >= width;
}

inline std::optional<uint8_t> read_u8(byte_span bytes, std::size_t at) {
    return holds(bytes, at, 1) ? std::optional<uint8_t>(bytes[at]) : std::nullopt;
}
inline std::optional<uint16_t> read_le16(byte_span bytes, std::size_t at) {
    return holds(bytes, at, 2) ? std::optional<uint16_t>(load_le16(bytes.data() + at)) : std::nullopt;
}
inline std::optional<uint32_t> read_le32(byte_span bytes, std::size_t at) {
    return holds(bytes, at, 4) ? std::optional<uint32_t>(load_le32(bytes.data() + at)) : std::nullopt;
}
inline std::optional<uint64_t> read_le64(byte_span bytes, std::size_t at) {
    return holds(bytes, at, 8) ? std::optional<uint64_t>(load_le64(bytes.data() + at)) : std::nullopt;
}

// The bytes of a string that holds binary data (UTF-16LE names read from disk).
inline byte_span bytes_of(std::string_view data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// UTF-16LE units at `at`, at most max_units of them, ending early at a zero
// unit when stop_at_zero and at the last whole unit inside bytes (an odd
// last byte is left out). The units are kept as stored: names on disk may
// hold unpaired surrogates.
inline std::u16string read_utf16le(byte_span bytes, std::size_t at = 0, std::size_t max_units = SIZE_MAX,
                                   bool stop_at_zero = false) {
    std::u16string out;
    if (at > bytes.size()) return out;
    const std::size_t whole = (bytes.size() - at) / 2;
    const std::size_t count = max_units < whole ? max_units : whole;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = char16_t(load_le16(bytes.data() + at + 2 * i));
        if (stop_at_zero && unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

}  // namespace base
