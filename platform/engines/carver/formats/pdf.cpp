// PDF: the file runs to its last %%EOF. Each %%EOF counts only when the
// startxref before it points at a cross-reference table or stream inside the
// file; incremental updates are followed while what comes after an end still
// looks like PDF body.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_pdf = 1ull << 30;
constexpr uint64_t search_window = 32ull << 20;
constexpr kind_info kinds[] = {{"pdf", "pdf", 3}};
constexpr signature sigs[] = {{0, "%PDF-"}};

bool is_space(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// Does the startxref before the %%EOF at eof point at an xref inside the file?
bool startxref_ok(data_window& w, uint64_t start, uint64_t eof) {
    uint64_t from = eof > start + 48 ? eof - 48 : start;
    const uint8_t* p = w.span(from, static_cast<size_t>(eof - from));
    if (!p) return false;
    std::string_view tail(reinterpret_cast<const char*>(p), static_cast<size_t>(eof - from));
    size_t k = tail.rfind("startxref");
    if (k == std::string_view::npos) return false;
    size_t i = k + 9;
    while (i < tail.size() && is_space(static_cast<uint8_t>(tail[i]))) ++i;
    uint64_t x = 0;
    size_t digits = 0;
    while (i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i])) && digits < 12) {
        x = x * 10 + static_cast<uint64_t>(tail[i] - '0');
        ++i;
        ++digits;
    }
    if (!digits || x >= eof - start) return false;
    const uint8_t* q = nullptr;
    size_t n = w.peek(start + x, 32, &q);
    if (n >= 4 && std::memcmp(q, "xref", 4) == 0) return true;
    // A cross-reference stream: "N G obj".
    size_t j = 0;
    auto number = [&] {
        size_t s = j;
        while (j < n && std::isdigit(q[j])) ++j;
        return j > s;
    };
    if (!number() || j >= n || q[j++] != ' ' || !number() || j >= n || q[j++] != ' ') return false;
    return n - j >= 3 && std::memcmp(q + j, "obj", 3) == 0;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, 8);
    if (!h || !std::isdigit(h[5]) || h[6] != '.' || !std::isdigit(h[7])) return false;
    const uint64_t limit = std::min(w.limit(), start + max_pdf);
    uint64_t end = 0, pos = start + 8;
    for (int rounds = 0; rounds < 4096; ++rounds) {
        // Search in windows; a window without any object end means the data
        // is no longer PDF (a truncated file ran into something else).
        uint64_t e = data_window::npos;
        while (pos < limit) {
            uint64_t window_end = std::min(limit, pos + search_window);
            e = w.find(pos, window_end, "%%EOF");
            if (e != data_window::npos) break;
            if (w.find(pos, window_end, "endobj") == data_window::npos &&
                w.find(pos, window_end, "endstream") == data_window::npos)
                break;
            pos = window_end > pos + 8 ? window_end - 8 : window_end;
        }
        if (e == data_window::npos) break;
        pos = e + 5;
        if (!startxref_ok(w, start, e)) continue;
        uint64_t after = e + 5;
        const uint8_t* t = nullptr;
        size_t n = w.peek(after, 64, &t);
        size_t i = 0;
        if (i < n && t[i] == '\r') ++i;
        if (i < n && t[i] == '\n') ++i;
        end = after + i;
        // Another revision follows when the next thing is an object, an xref
        // table or a comment.
        while (i < n && (t[i] == ' ' || t[i] == '\r' || t[i] == '\n' || t[i] == '\t')) ++i;
        bool more = i < n && (std::isdigit(t[i]) || t[i] == '%' || (n - i >= 4 && std::memcmp(t + i, "xref", 4) == 0));
        if (!more) break;
    }
    if (!end) return false;
    out.size = end - start;
    return true;
}

}  // namespace

extern const format_def pdf{"pdf", kinds, sigs, check};

}  // namespace carver::formats
