/*
 * Converts narrow text to UTF-16 and back inside the constructors, so the accessors only hand out
 * a finished result that lives as long as the converter object. The two helpers cut and trim plain
 * byte strings.
 */
#include "main/shell/text_convert.h"

#include <cstring>

#include "platform/base/utf_convert.h"

ansi_to_wide::ansi_to_wide(const char* text) {
    // A null pointer leaves the result empty.
    if (text) base::text_to_utf16(text, std::strlen(text), text_);
}

ansi_to_wide::ansi_to_wide(const char* bytes, std::size_t count) {
    if (bytes) base::text_to_utf16(bytes, count, text_);
}

wide_to_ansi::wide_to_ansi(const char16_t* text) {
    if (text) text_ = base::utf16_to_utf8(std::u16string_view(text));
}

wide_to_ansi::wide_to_ansi(std::u16string_view text) : text_(base::utf16_to_utf8(text)) {}

// For "a,,b," with ',' the pieces are "a", "" and "b": after the last delimiter start equals the
// size, which ends the loop.
std::vector<std::string> split_text(const std::string& text, char delimiter, bool keep_whole) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty() && keep_whole) pieces.push_back(text);
    return pieces;
}

void trim_spaces(std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    std::size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}
