#include "platform/kit/utf.h"

#include <cstring>

#include "platform/base/utf_convert.h"

namespace kit {

void utf8_to_utf16(const char* bytes, std::size_t count, std::u16string& out) {
    if (!bytes) return;
    // Texts from pages and C strings end at their first NUL.
    if (const void* nul = std::memchr(bytes, 0, count))
        count = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    std::string_view text(bytes, count);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The pages' replacement for bad bytes is '?'.
    base::utf8_to_utf16(text, out, u'?');
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    utf8_to_utf16(text.data(), text.size(), out);
    return out;
}

void utf16_to_utf8(const char16_t* text, std::size_t count, std::string& out) {
    if (text) base::utf16_to_utf8(std::u16string_view(text, count), out);
}

std::string utf16_to_utf8(std::u16string_view text) { return base::utf16_to_utf8(text); }

}  // namespace kit
