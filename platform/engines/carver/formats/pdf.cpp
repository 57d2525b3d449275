// PDF: the file runs to its last %%EOF. Each %%EOF counts only when the
// startxref before it lands on a cross-reference table whose entries point
// at their objects, or on a cross-reference stream object; incremental updates are followed while what comes after an
// end still looks like PDF body.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_pdf = 1ull << 30;
// Most PDFs are far smaller; a longer hit is cut by files proven inside it.
constexpr uint64_t usual_pdf = 64ull << 20;
constexpr uint64_t search_window = 32ull << 20;
constexpr kind_info kinds[] = {{"pdf", "pdf", 3}};
constexpr signature sigs[] = {{0, "%PDF-"}};

bool is_space(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// "N G obj" at p: the object number, or -1.
int64_t object_header(const uint8_t* p, size_t n, size_t& j) {
    auto number = [&](uint64_t& v) {
        size_t s = j;
        v = 0;
        while (j < n && j - s < 10 && std::isdigit(p[j])) v = v * 10 + static_cast<uint64_t>(p[j++] - '0');
        return j > s;
    };
    uint64_t num = 0, gen = 0;
    j = 0;
    if (!number(num) || j >= n || p[j++] != ' ' || !number(gen) || j >= n || p[j++] != ' ') return -1;
    if (n - j < 3 || std::memcmp(p + j, "obj", 3) != 0) return -1;
    j += 3;
    return static_cast<int64_t>(num);
}

// A cross-reference table at `at`: well-formed entries, and the first object
// in use among them lies where its offset, counted from `start`, says.
bool xref_table_ok(data_window& w, uint64_t start, uint64_t at, uint64_t file_end) {
    const uint8_t* q = nullptr;
    size_t n = w.peek(at, 64, &q);
    if (n < 4 || std::memcmp(q, "xref", 4) != 0) return false;
    size_t i = 4;
    while (i < n && is_space(q[i])) ++i;
    uint64_t first = 0, count = 0;
    size_t d = i;
    while (i < n && i - d < 10 && std::isdigit(q[i])) first = first * 10 + static_cast<uint64_t>(q[i++] - '0');
    if (i == d || i >= n || q[i++] != ' ') return false;
    d = i;
    while (i < n && i - d < 10 && std::isdigit(q[i])) count = count * 10 + static_cast<uint64_t>(q[i++] - '0');
    if (i == d) return false;
    while (i < n && (q[i] == ' ' || q[i] == '\r' || q[i] == '\n')) ++i;
    const uint64_t entries = at + i;
    const uint64_t look = std::min<uint64_t>(count, 64);
    for (uint64_t e = 0; e < look; ++e) {
        // "oooooooooo ggggg n" and a two-byte line end: 20 bytes each.
        const uint8_t* x = w.span(entries + e * 20, 20);
        if (!x) return false;
        for (int k = 0; k < 10; ++k)
            if (!std::isdigit(x[k])) return false;
        if (x[10] != ' ' || (x[17] != 'n' && x[17] != 'f')) return false;
        if (x[17] == 'f') continue;
        uint64_t off = 0;
        for (int k = 0; k < 10; ++k) off = off * 10 + static_cast<uint64_t>(x[k] - '0');
        if (off == 0 || start + off >= file_end) return false;
        const uint8_t* o = nullptr;
        size_t m = w.peek(start + off, 32, &o);
        size_t j = 0;
        return object_header(o, m, j) == static_cast<int64_t>(first + e);
    }
    // Only free entries: the layout above is all there is to check.
    return count > 0;
}

// A cross-reference stream at `at`: an object whose dictionary says /Type /XRef.
bool xref_stream_ok(data_window& w, uint64_t at) {
    const uint8_t* q = nullptr;
    size_t n = w.peek(at, 1024, &q);
    size_t j = 0;
    if (object_header(q, n, j) < 0) return false;
    std::string_view rest(reinterpret_cast<const char*>(q + j), n - j);
    size_t open = rest.find("<<");
    if (open == std::string_view::npos || rest.find_first_not_of(" \r\n\t") != open) return false;
    size_t stream = rest.find("stream", open);
    std::string_view dict = rest.substr(open, stream == std::string_view::npos ? rest.npos : stream - open);
    for (size_t k = dict.find("/Type"); k != std::string_view::npos; k = dict.find("/Type", k + 5)) {
        size_t v = k + 5;
        while (v < dict.size() && is_space(static_cast<uint8_t>(dict[v]))) ++v;
        if (dict.substr(v, 5) == "/XRef") return true;
    }
    return false;
}

// Does the startxref before the %%EOF at eof, counted from start, land on
// this file's cross-reference table or stream? A startxref counted from the
// wrong start (a fragment of another PDF before this one) lands elsewhere.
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
    return xref_table_ok(w, start, start + x, eof) || xref_stream_ok(w, start + x);
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, 8);
    if (!h || !std::isdigit(h[5]) || h[6] != '.' || !std::isdigit(h[7])) return false;
    const uint64_t limit = std::min(w.limit(), start + max_pdf);
    uint64_t end = 0, pos = start + 8;
    for (int rounds = 0; rounds < 4096; ++rounds) {
        // Search in windows; a window without any object end means the data
        // is no longer PDF (a truncated file ran into something else). The
        // windows end on a grid of the disk, so the checks of nearby starts
        // ask the same questions, which the window answers once.
        uint64_t e = data_window::npos;
        while (pos < limit) {
            uint64_t window_end = std::min(limit, ((pos + search_window / 2) / search_window + 1) * search_window);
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

extern const format_def pdf{"pdf", kinds, sigs, check, false, usual_pdf};

}  // namespace carver::formats
