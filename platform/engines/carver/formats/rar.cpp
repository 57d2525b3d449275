// RAR 4 and 5: the block chain is walked with every header's CRC checked,
// up to the end-of-archive block.
#include <algorithm>

#include "platform/engines/carver/checksums.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_rar = 4ull << 30;
constexpr unsigned max_blocks = 1u << 20;
constexpr kind_info kinds[] = {{"rar", "rar", 6}};
constexpr signature sigs[] = {{0, "Rar!\x1A\x07\x01\x00"}, {0, "Rar!\x1A\x07\x00"}};

// RAR5 variable-length integer; bytes used, 0 when malformed.
unsigned vint(const uint8_t* p, size_t n, uint64_t& v) {
    v = 0;
    for (unsigned i = 0; i < n && i < 10; ++i) {
        v |= uint64_t(p[i] & 0x7F) << (7 * i);
        if (!(p[i] & 0x80)) return i + 1;
    }
    return 0;
}

bool check_rar5(data_window& w, uint64_t start, uint64_t limit, found_file& out) {
    uint64_t pos = start + 8;
    for (unsigned b = 0; b < max_blocks && pos < limit; ++b) {
        if (w.stopped()) return false;
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, 16, &p);
        if (n < 7) return false;
        uint64_t hsize;
        unsigned l = vint(p + 4, n - 4, hsize);
        if (!l || hsize < 2 || hsize > (2u << 20)) return false;
        const uint8_t* hd = w.span(pos + 4, l + static_cast<size_t>(hsize));
        if (!hd) return false;
        if (crc32_update(0, hd, l + hsize) != load_le32(p)) return false;
        const uint8_t* q = hd + l;
        size_t left = static_cast<size_t>(hsize);
        uint64_t type, flags, extra = 0, data = 0;
        unsigned k = vint(q, left, type);
        if (!k) return false;
        q += k, left -= k;
        if (!(k = vint(q, left, flags))) return false;
        q += k, left -= k;
        if (flags & 1) {
            if (!(k = vint(q, left, extra))) return false;
            q += k, left -= k;
        }
        if (flags & 2) {
            if (!(k = vint(q, left, data))) return false;
        }
        if (b == 0 && type != 1 && type != 4) return false;  // main or encryption header first
        if (type == 4) return false;                         // encrypted headers cannot be walked
        pos += 4 + l + hsize + data;
        if (type == 5) {
            out.size = pos - start;
            return pos <= limit;
        }
        if (type < 1 || type > 5) return false;
    }
    return false;
}

bool check_rar4(data_window& w, uint64_t start, uint64_t limit, found_file& out) {
    uint64_t pos = start + 7;
    for (unsigned b = 0; b < max_blocks && pos < limit; ++b) {
        if (w.stopped()) return false;
        const uint8_t* p = w.span(pos, 7);
        if (!p) return false;
        uint8_t type = p[2];
        uint16_t flags = load_le16(p + 3), hsize = load_le16(p + 5);
        if (hsize < 7 || type < 0x73 || type > 0x7B) return false;
        if (b == 0 && type != 0x73) return false;
        const uint8_t* hd = w.span(pos, hsize);
        if (!hd) return false;
        if ((crc32_update(0, hd + 2, hsize - 2u) & 0xFFFF) != load_le16(hd)) return false;
        uint64_t add = 0;
        if ((flags & 0x8000) || type == 0x74) {
            if (hsize < 11) return false;
            add = load_le32(hd + 7);
            if (type == 0x74 && (flags & 0x100)) {
                if (hsize < 36) return false;
                add |= uint64_t(load_le32(hd + 32)) << 32;
            }
        }
        pos += hsize + add;
        if (type == 0x7B) {
            out.size = pos - start;
            return pos <= limit;
        }
    }
    return false;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_rar);
    auto v = w.u8(start + 6);
    if (!v) return false;
    return *v == 1 ? check_rar5(w, start, limit, out) : check_rar4(w, start, limit, out);
}

}  // namespace

extern const format_def rar{"rar", kinds, sigs, check};

}  // namespace carver::formats
