/*
 * Cuts spans out of journal bytes and turns them into integers, hex or text. Cuts are views into
 * the source, which must outlive them, while returned strings and vectors own their data. No
 * function keeps state between calls.
 */
#include "journal/core/byte_fields.h"

namespace zentrel {

byte_span slice_bytes(byte_span source, uint64_t offset, uint64_t length) {
    // A length worked out as 0x10 - 0x18 is -8 when signed and gives an empty span. Checking the
    // offset first keeps the subtraction below from wrapping.
    if (static_cast<int64_t>(length) <= 0 || offset >= source.size()) return {};
    const uint64_t available = source.size() - offset;
    return source.subspan(offset, length < available ? length : available);
}

uint64_t le_integer(byte_span field) {
    // The width is that of the span after cutting: 8 bytes cut to 5 read as 0, but cut to 4 they
    // read as those 4 bytes.
    switch (field.size()) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8: break;
    default: return 0;
    }
    uint64_t v = 0;
    // Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234.
    for (size_t i = field.size(); i-- > 0;) v = (v << 8) | field[i];
    return v;
}

bool bytes_equal(uint64_t count, byte_span a, byte_span b) {
    // A field cut short never matches, even if its remaining bytes agree.
    if (a.size() != count || b.size() != count) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::string bytes_to_hex(byte_span bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

byte_vector hex_to_bytes(std::string_view text) {
    auto nibble = [](char c) {
        const int code = static_cast<unsigned char>(c);
        // Matches the lowercase digits of bytes_to_hex: 'a' is 97, less 87 gives 10.
        return code < ':' ? code - 48 : code - 87;
    };
    byte_vector out;
    out.reserve(text.size() / 2);
    // An odd last digit is dropped, so "abc" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>((16 * nibble(text[i]) + nibble(text[i + 1])) & 0xFF));
    return out;
}

std::string utf16_text(byte_span bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const uint8_t lo = bytes[i];
        const uint8_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        if (lo == 0 && hi == 0) break;
        out.push_back(static_cast<char>(lo));
        out.push_back(static_cast<char>(hi));
    }
    return out;
}

std::string wide_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text) {
        const unsigned c = u;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace zentrel
