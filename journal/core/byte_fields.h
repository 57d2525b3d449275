// Field readers over journal bytes. A cut never reaches past its source and an
// integer of an unexpected width reads as 0, so a damaged record can be read
// field by field without length checks. Readers work on spans: no allocation
// per field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel {

using byte_span = std::span<const uint8_t>;
using byte_vector = std::vector<uint8_t>;

// Bytes [offset, offset + length) of source, cut at its end. The length is
// taken as signed, so a negative difference gives nothing; offset + length is
// never computed, so 64-bit values from disk cannot wrap.
byte_span slice_bytes(byte_span source, uint64_t offset, uint64_t length);

// Little-endian unsigned value of exactly 1, 2, 4, 6 or 8 bytes; 0 otherwise.
uint64_t le_integer(byte_span field);

// Shorthand for le_integer(slice_bytes(source, offset, width)).
inline uint64_t field_at(byte_span source, uint64_t offset, uint64_t width) {
    return le_integer(slice_bytes(source, offset, width));
}

bool bytes_equal(uint64_t count, byte_span a, byte_span b);
std::string bytes_to_hex(byte_span bytes);
byte_vector hex_to_bytes(std::string_view text);

// UTF-16LE bytes up to the first zero unit, left unconverted; an odd last byte
// counts as followed by a zero byte.
std::string utf16_text(byte_span bytes);

// Each UTF-16 unit encoded as a code point of its own (surrogate halves too).
std::string wide_to_utf8(std::u16string_view text);

}  // namespace zentrel
