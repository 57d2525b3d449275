/*
 * Percent-encodes text byte by byte through a table of hex digits.
 */
#include "platform/net/url_encode.h"

namespace {

bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (kept(c)) {
            out += ch;
        } else {
            // The high four bits come first: a space, 0x20, becomes "%20", and the two UTF-8 bytes
            // of é become "%C3%A9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}
