/*
 * Turns bytes into base64 text and back, and builds a keyed scramble on top. xor_scramble encodes
 * when wrapping, then XORs; unwrapping XORs first and decodes last, so the two directions mirror
 * each other. The decoder's lookup table is built at compile time from the encoder's alphabet, so
 * the two cannot drift apart.
 */
#include "main/shell/scrambler.h"

#include <array>
#include <stdexcept>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> reverse_table() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
}

constexpr auto reverse = reverse_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t length = n * 3 / 4;
    // The guard keeps text[n - 2] in range and length from wrapping below zero. "QQ==" has n = 4,
    // so 3 less 2 leaves one byte, "A".
    if (n >= 3) {
        if (text[n - 1] == '=') --length;
        if (text[n - 2] == '=') --length;
    }
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < n && out.size() < length; i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            unsigned char c = i + k < n ? static_cast<unsigned char>(text[i + k]) : 0;
            v = v << 6 | (i + k < n ? reverse[c] : 0u);
        }
        const char group[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        for (std::size_t k = 0; k < 3 && out.size() < length; ++k) out += group[k];
    }
    return out;
}

std::string xor_scramble(std::string data, std::string_view key, bool unwrap) {
    // An empty key would give an empty k, and the modulo below would divide by zero.
    if (key.empty()) throw std::invalid_argument("empty scrambler key");
    const std::string k = base64_encode(key);
    if (!unwrap) data = base64_encode(data);
    // Both sides are ASCII base64, so the inverted key byte sets the top bit: wrapped bytes are
    // all 0x80 or above, as 'Q' against key byte 'Q' gives 0xFF.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ static_cast<unsigned char>(~k[i % k.size()]));
    if (unwrap) data = base64_decode(data);
    return data;
}
