/*
 * Converts between UTF-8 and UTF-16, replacing malformed input as it goes. Decoding rests on
 * read_utf8_sequence, which judges one sequence and says how many bytes it took; the loop above it
 * writes a code point or a replacement and moves on by that length. The display-text functions
 * trim their input first and then use the same loop. The versions with an out parameter append to
 * it and keep what it holds.
 */
#include "platform/base/utf_convert.h"

#include <cstring>

namespace base {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// Callers pass no surrogates, as utf16_to_utf8 has replaced them.
void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

utf8_sequence read_utf8_sequence(std::string_view bytes, std::size_t at) {
    using kind = utf8_sequence::kind;
    if (at >= bytes.size()) return {kind::cut, 0, 0};
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length;
    char32_t cp;
    // The least value that needs this length, used to detect overlong forms.
    char32_t smallest;
    if (lead < 0x80) return {kind::valid, lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        smallest = 0x10000;
    } else return {kind::bad, 0, 1};
    for (std::size_t k = 1; k < length; ++k) {
        // The length covers just the bytes that are there, so the caller lands exactly on the end.
        if (at + k >= bytes.size()) return {kind::cut, 0, bytes.size() - at};
        const auto c = static_cast<unsigned char>(bytes[at + k]);
        // k leaves out the offending byte: E2 82 41 is a bad sequence of 2, and 41 is then read as
        // "A".
        if (!is_continuation(c)) return {kind::bad, 0, k};
        cp = (cp << 6) | (c & 0x3F);
    }
    // Checked only once the sequence is whole, so all its bytes count as one: C0 AF decodes to 2F,
    // below 80, and is bad with length 2.
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kind::bad, 0, length};
    return {kind::valid, cp, length};
}

void append_utf16(char32_t cp, std::u16string& out) {
    if (cp >= 0x10000) {
        // U+1F600 leaves F600 here; its top ten bits give D83D and its low ten DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void utf8_to_utf16(std::string_view bytes, std::u16string& out, char16_t replacement) {
    out.reserve(out.size() + bytes.size());  // never more units than bytes
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Ends because a sequence inside the input has a length of at least 1.
    for (std::size_t at = 0; at < bytes.size();) {
        if (p[at] < 0x80) {  // most names are ASCII
            out.push_back(p[at]);
            ++at;
            continue;
        }
        const utf8_sequence s = read_utf8_sequence(bytes, at);
        if (s.what == utf8_sequence::kind::valid) append_utf16(s.code_point, out);
        else out.push_back(replacement);
        at += s.length;
    }
}

std::u16string utf8_to_utf16(std::string_view bytes, char16_t replacement) {
    std::u16string out;
    utf8_to_utf16(bytes, out, replacement);
    return out;
}

void utf16_to_utf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Reverses append_utf16: D83D DE00 gives 10000 + F400 + 200 = 1F600, in hex. The
                // extra step of i below skips the low half just used.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = replacement_unit;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = replacement_unit;
        }
        append_utf8(cp, out);
    }
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // Only a first guess; a single unit can need three bytes, and the string then grows.
    out.reserve(text.size() * 3 / 2);
    utf16_to_utf8(text, out);
    return out;
}

void text_to_utf16(const char* bytes, std::size_t count, std::u16string& out) {
    if (!bytes) return;
    // The cut comes before the mark is dropped, so nothing past the NUL is looked at.
    if (const void* nul = std::memchr(bytes, 0, count))
        count = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    std::string_view text(bytes, count);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    utf8_to_utf16(text, out, u'?');
}

// A default-made view has a null pointer and gives an empty string.
std::u16string text_to_utf16(std::string_view text) {
    std::u16string out;
    text_to_utf16(text.data(), text.size(), out);
    return out;
}

}  // namespace base
