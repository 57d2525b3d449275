#include "platform/kit/utf.h"

namespace kit {

namespace {

void put_code_point(char32_t cp, std::u16string& out) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void utf8_to_utf16(const char* bytes, std::size_t count, std::u16string& out) {
    if (!bytes) return;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const std::size_t start_size = out.size();
    std::size_t i = 0;
    while (i < count && p[i] != 0) {
        const unsigned char lead = p[i];
        std::size_t len;
        char32_t cp;
        char32_t min;
        if (lead < 0x80) { len = 1; cp = lead; min = 0; }
        else if ((lead & 0xE0) == 0xC0) { len = 2; cp = lead & 0x1F; min = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { len = 3; cp = lead & 0x0F; min = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { len = 4; cp = lead & 0x07; min = 0x10000; }
        else { out.push_back(u'?'); ++i; continue; }

        std::size_t k = 1;
        bool cut = false, bad = false;
        for (; k < len; ++k) {
            if (i + k >= count || p[i + k] == 0) { cut = true; break; }
            if (!is_continuation(p[i + k])) { bad = true; break; }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cut) { out.push_back(u'?'); return; }
        if (bad) { out.push_back(u'?'); i += k; continue; }  // resync at the offending byte
        i += len;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { out.push_back(u'?'); continue; }
        if (cp == 0xFEFF && out.size() == start_size) continue;
        put_code_point(cp, out);
    }
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    utf8_to_utf16(text.data(), text.size(), out);
    return out;
}

void utf16_to_utf8(const char16_t* text, std::size_t count, std::string& out) {
    if (!text) return;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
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
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 2);
    utf16_to_utf8(text.data(), text.size(), out);
    return out;
}

}  // namespace kit
