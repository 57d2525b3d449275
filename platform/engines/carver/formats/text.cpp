// Plain text files (txt, html, xml, csv, json) have no magic: a text file
// starts on the grid where text follows non-text, runs while the bytes are
// printable ASCII or well-formed UTF-8, and must end in the zero fill that
// follows a file's last byte. Its opening, or for csv and json its shape,
// names the kind.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_text = 64ull << 20;
constexpr uint64_t min_text = 24;
constexpr uint64_t sector = 512;
constexpr kind_info kinds[] = {
    {"txt", "txt", 3}, {"html", "html", 3}, {"xml", "xml", 3}, {"csv", "csv", 3}, {"json", "json", 3}};
enum : unsigned { k_txt, k_html, k_xml, k_csv, k_json };

bool plain(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r'; }

// Length of the text character at p (ASCII or one UTF-8 sequence), 0 if none.
size_t text_char(const uint8_t* p, size_t n) {
    if (plain(p[0])) return 1;
    size_t len = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
                 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                : 0;
    if (!len || len > n) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return len;
}

// A file's last sector is written whole, zeros after its last byte: a text
// run that stops at a lone zero inside other data (pixels, samples) is no
// file end.
bool zero_to_sector_end(data_window& w, uint64_t end) {
    const size_t rest = static_cast<size_t>((sector - end % sector) % sector);
    if (rest == 0) return true;
    const uint8_t* p = nullptr;
    size_t n = w.peek(end, rest, &p);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool json_shape(std::string_view s) {
    std::string stack;
    bool in_string = false;
    size_t i = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') stack.push_back(c);
        else if (c == '}' || c == ']') {
            if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return false;
            stack.pop_back();
            if (stack.empty()) break;
        }
    }
    if (!stack.empty() || i == s.size()) return false;
    for (++i; i < s.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Every line has the same number of separators (at least one), outside quotes.
bool csv_shape(std::string_view s) {
    for (char sep : {',', ';', '\t'}) {
        long want = -1, lines = 0, count = 0;
        bool quoted = false, ok = true;
        for (size_t i = 0; i <= s.size() && ok; ++i) {
            char c = i < s.size() ? s[i] : '\n';
            if (c == '"') quoted = !quoted;
            else if (c == sep && !quoted) ++count;
            else if (c == '\n' && !quoted) {
                bool blank = i == 0 || s[i - 1] == '\n' || (s[i - 1] == '\r' && (i < 2 || s[i - 2] == '\n'));
                if (!blank) {
                    if (want < 0) want = count;
                    ok = count == want && count > 0;
                    ++lines;
                }
                count = 0;
            }
        }
        if (ok && lines >= 2) return true;
    }
    return false;
}

unsigned classify(data_window& w, uint64_t start, uint64_t size) {
    const uint8_t* p = nullptr;
    size_t n = w.peek(start, static_cast<size_t>(std::min<uint64_t>(size, 1024)), &p);
    std::string head(reinterpret_cast<const char*>(p), n);
    size_t i = head.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    std::string lower = head.substr(i);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("<!doctype html", 0) == 0 || lower.rfind("<html", 0) == 0 ||
        (lower.rfind("<?xml", 0) == 0 && lower.find("<html") != std::string::npos))
        return k_html;
    if (lower.rfind("<?xml", 0) == 0) return k_xml;
    if (size <= (4u << 20) && (lower.rfind("{", 0) == 0 || lower.rfind("[", 0) == 0)) {
        std::string all(static_cast<size_t>(size), '\0');
        if (w.copy(start, all.data(), all.size()) && json_shape(all)) return k_json;
    }
    if (size <= (4u << 20)) {
        std::string all(static_cast<size_t>(size), '\0');
        if (w.copy(start, all.data(), all.size()) && csv_shape(all)) return k_csv;
    }
    return k_txt;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* p = nullptr;
    size_t n = w.peek(start, 4, &p);
    if (n < 4 || !text_char(p, n)) return false;
    if (start >= 32) {
        // Text that merely continues from the sector before is not a start.
        const uint8_t* b = w.span(start - 32, 32);
        if (b) {
            size_t i = 0;
            while (i < 3 && (b[i] & 0xC0) == 0x80) ++i;  // the tail of a cut sequence
            while (i < 32) {
                size_t len = text_char(b + i, 32 - i);
                if (!len) break;
                i += len;
            }
            if (i >= 32) return false;
        }
    }
    const uint64_t limit = std::min(w.limit(), start + max_text);
    uint64_t pos = start;
    while (pos < limit) {
        if (w.stopped()) return false;
        size_t m = w.peek(pos, 1u << 16, &p);
        if (!m) return false;
        size_t i = 0;
        while (i < m) {
            size_t len = text_char(p + i, m - i);
            if (!len) break;
            i += len;
        }
        if (i < m) {
            if (p[i] >= 0xC0 && m - i < 4 && pos + m < limit) {
                pos += i;  // a sequence split by the chunk: read it again
                if (i == 0) return false;
                continue;
            }
            pos += i;
            if (p[i] != 0) return false;  // text must end in zero fill
            break;
        }
        pos += m;
    }
    if (pos >= limit && pos != w.limit()) return false;
    if (pos - start < min_text) return false;
    if (!zero_to_sector_end(w, pos)) return false;
    out.size = pos - start;
    out.kind = classify(w, start, out.size);
    return true;
}

}  // namespace

extern const format_def text{"text", kinds, {}, check, true};

}  // namespace carver::formats
