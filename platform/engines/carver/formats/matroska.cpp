// Matroska and WebM: the EBML header names the doc type; the Segment's size
// gives the end. A Segment of unknown size (live writers) is walked element
// by element while the ids are the Segment's own.
#include <algorithm>
#include <string>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_mkv = 64ull << 30;
constexpr kind_info kinds[] = {{"mkv", "mkv", 5}, {"webm", "webm", 4}};
constexpr signature sigs[] = {{0, "\x1A\x45\xDF\xA3"}};

// An EBML id (with its length marker) at p; bytes used, 0 when malformed.
unsigned read_id(const uint8_t* p, size_t n, uint32_t& id) {
    if (!n || !p[0]) return 0;
    unsigned len = 1;
    while (len <= 4 && !(p[0] & (0x80 >> (len - 1)))) ++len;
    if (len > 4 || len > n) return 0;
    id = 0;
    for (unsigned i = 0; i < len; ++i) id = id << 8 | p[i];
    return len;
}

// An EBML size; bytes used, 0 when malformed; all-ones means unknown.
unsigned read_size(const uint8_t* p, size_t n, uint64_t& v, bool& unknown) {
    if (!n || !p[0]) return 0;
    unsigned len = 1;
    while (!(p[0] & (0x80 >> (len - 1)))) ++len;
    if (len > n) return 0;
    v = p[0] & (0xFF >> len);
    bool ones = v == (0xFFu >> len);
    for (unsigned i = 1; i < len; ++i) {
        v = v << 8 | p[i];
        ones = ones && p[i] == 0xFF;
    }
    unknown = ones;
    return len;
}

bool segment_child(uint32_t id) {
    switch (id) {
    case 0x114D9B74:
    case 0x1549A966:
    case 0x1654AE6B:
    case 0x1F43B675:
    case 0x1C53BB6B:
    case 0x1941A469:
    case 0x1043A770:
    case 0x1254C367:
    case 0xEC:
    case 0xBF: return true;
    default: return false;
    }
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_mkv);
    const uint8_t* p = nullptr;
    size_t n = w.peek(start + 4, 12, &p);
    uint64_t hsize;
    bool unknown;
    unsigned l = read_size(p, n, hsize, unknown);
    if (!l || unknown || hsize > 256) return false;
    uint64_t body = start + 4 + l;
    const uint8_t* hdr = w.span(body, static_cast<size_t>(hsize));
    if (!hdr) return false;
    std::string doctype;
    for (size_t i = 0; i < hsize;) {
        uint32_t id;
        uint64_t sz;
        unsigned a = read_id(hdr + i, hsize - i, id);
        if (!a) return false;
        unsigned b = read_size(hdr + i + a, hsize - i - a, sz, unknown);
        if (!b || unknown || i + a + b + sz > hsize) return false;
        if (id == 0x4282) doctype.assign(reinterpret_cast<const char*>(hdr + i + a + b), sz);
        i += a + b + sz;
    }
    unsigned kind;
    if (doctype == "matroska") kind = 0;
    else if (doctype == "webm") kind = 1;
    else return false;
    uint64_t pos = body + hsize;
    n = w.peek(pos, 12, &p);
    uint32_t id;
    unsigned a = read_id(p, n, id);
    if (!a || id != 0x18538067) return false;
    uint64_t ssize;
    unsigned b = read_size(p + a, n - a, ssize, unknown);
    if (!b) return false;
    pos += a + b;
    uint64_t end = 0;
    if (!unknown) {
        end = pos + ssize;
        if (end > limit) return false;
    }
    // Walk the Segment's children: they must fill a known size exactly.
    uint64_t walk_end = unknown ? limit : end;
    for (unsigned k = 0; k < (1u << 22) && pos < walk_end; ++k) {
        if ((k & 255) == 0 && w.stopped()) return false;
        n = w.peek(pos, 12, &p);
        uint64_t sz;
        bool u;
        a = read_id(p, n, id);
        if (!a || !segment_child(id)) break;
        b = read_size(p + a, n - a, sz, u);
        if (!b || u || pos + a + b + sz > walk_end) break;
        pos += a + b + sz;
    }
    if (unknown) end = pos;
    else if (pos != end) return false;
    out.size = end - start;
    out.kind = kind;
    return out.size > 0;
}

}  // namespace

extern const format_def matroska{"matroska", kinds, sigs, check};

}  // namespace carver::formats
