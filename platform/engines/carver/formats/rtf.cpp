// RTF: the outer group closes when its braces balance; escaped braces and
// \bin data do not count. One line break after the last brace belongs to it.
#include <algorithm>
#include <cctype>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_rtf = 256ull << 20;
constexpr unsigned max_depth = 10000;
constexpr kind_info kinds[] = {{"rtf", "rtf", 3}};
constexpr signature sigs[] = {{0, "{\\rtf"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_rtf);
    uint64_t pos = start;
    unsigned depth = 0;
    while (pos < limit) {
        if (w.stopped()) return false;
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, 1u << 16, &p);
        if (!n) return false;
        for (size_t i = 0; i < n; ++i) {
            uint8_t c = p[i];
            if (c == 0) return false;  // RTF is 7-bit text
            if (c == '\\') {
                if (i + 1 >= n) {
                    if (i == 0) return false;  // the data ends inside an escape
                    n = i;                     // read the escape again with the next chunk
                    break;
                }
                uint8_t e = p[i + 1];
                if (e == 'b' && i + 5 < n && p[i + 2] == 'i' && p[i + 3] == 'n' && std::isdigit(p[i + 4])) {
                    uint64_t len = 0;
                    size_t j = i + 4;
                    while (j < n && std::isdigit(p[j]) && len < max_rtf) len = len * 10 + (p[j++] - '0');
                    if (j < n && p[j] == ' ') ++j;
                    pos += j + len;
                    n = 0;
                    goto next_chunk;
                }
                ++i;
                continue;
            }
            if (c == '{') {
                if (++depth > max_depth) return false;
            } else if (c == '}') {
                if (depth == 0) return false;
                if (--depth == 0) {
                    uint64_t end = pos + i + 1;
                    const uint8_t* t = nullptr;
                    size_t m = w.peek(end, 2, &t);
                    if (m >= 1 && t[0] == '\n') end += 1;
                    else if (m >= 2 && t[0] == '\r' && t[1] == '\n') end += 2;
                    out.size = end - start;
                    return true;
                }
            }
        }
        pos += n;
    next_chunk:;
    }
    return false;
}

}  // namespace

extern const format_def rtf{"rtf", kinds, sigs, check};

}  // namespace carver::formats
