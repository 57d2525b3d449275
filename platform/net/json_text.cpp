/*
 * Writes texts as JSON string literals and checks that a text is an array of such literals. Both
 * sides go through utf8_sequence, but they treat bad bytes differently: json_quoted replaces them
 * and always gives a result, while is_json_text_array refuses the whole text. The check moves one
 * index through the text, and each helper leaves it just after what it has read.
 */
#include "platform/net/json_text.h"

#include <cstdint>

#include "platform/base/utf_convert.h"

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const base::utf8_sequence sequence = base::read_utf8_sequence(s, i);
    return sequence.what == base::utf8_sequence::kind::valid ? sequence.length : 0;
}

void skip_blanks(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A string literal starting at s[i] (the opening quote); i ends after it.
bool read_string(std::string_view s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            ++i;
            return true;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            if (++i >= s.size()) return false;
            const char e = s[i];
            if (e == 'u') {
                // The index is on the 'u', so it and four hex digits need five bytes. Surrogate
                // halves are not checked for pairing.
                if (s.size() - i < 5) return false;
                for (std::size_t k = 1; k <= 4; ++k)
                    if (!is_hex(s[i + k])) return false;
                i += 5;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return false;
            ++i;
            continue;
        }
        // Steps over a whole character at a time, so malformed UTF-8 fails the literal.
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return false;
}

}  // namespace

std::string json_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            }
            ++i;
        } else {
            const std::size_t n = utf8_sequence(text, i);
            if (n == 0) {
                // This is U+FFFD in UTF-8. Only one byte is skipped, so reading picks up again at
                // the next byte and a broken sequence may give several marks.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

bool is_json_text_array(std::string_view text) {
    std::size_t i = 0;
    skip_blanks(text, i);
    if (i >= text.size() || text[i] != '[') return false;
    ++i;
    skip_blanks(text, i);
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        // After a comma another string must follow, so ["a",] is refused: read_string finds the
        // bracket where a quote should be.
        for (;;) {
            if (!read_string(text, i)) return false;
            skip_blanks(text, i);
            if (i >= text.size()) return false;
            if (text[i] == ']') {
                ++i;
                break;
            }
            if (text[i] != ',') return false;
            ++i;
            skip_blanks(text, i);
        }
    }
    skip_blanks(text, i);
    // Anything but blanks after the closing bracket fails the check, so a second value cannot ride
    // along.
    return i == text.size();
}
