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

// The seventh signature byte tells the versions apart: 0 in a RAR 4 marker
// block, 1 in the longer RAR 5 signature.
constexpr uint64_t version_byte = 6;
constexpr uint64_t rar5_signature_size = 8;

// RAR5 block: a CRC of the rest of the header, the header size as a
// variable-length integer, then the header of that size.
namespace block5 {
constexpr uint64_t header_crc = 0;
constexpr uint64_t header_size = 4;
}  // namespace block5

// RAR4 block: the base header, then the packed size in blocks that carry data.
namespace block4 {
constexpr uint64_t head_crc = 0;
constexpr uint64_t head_type = 2;
constexpr uint64_t head_flags = 3;
constexpr uint64_t head_size = 5;
constexpr uint64_t base_size = 7;
constexpr uint64_t pack_size = 7;
constexpr uint64_t with_pack_size = 11;
constexpr uint64_t high_pack_size = 32;  // of file blocks holding a large file
constexpr uint64_t with_high_pack_size = 36;
}  // namespace block4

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
    uint64_t pos = start + rar5_signature_size;
    for (unsigned b = 0; b < max_blocks && pos < limit; ++b) {
        if (w.stopped()) return false;
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, 16, &p);
        if (n < 7) return false;
        uint64_t hsize;
        unsigned l = vint(p + block5::header_size, n - block5::header_size, hsize);
        if (!l || hsize < 2 || hsize > (2u << 20)) return false;
        const uint8_t* hd = w.span(pos + block5::header_size, l + static_cast<size_t>(hsize));
        if (!hd) return false;
        if (crc32_update(0, hd, l + hsize) != load_le32(p + block5::header_crc)) return false;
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
        pos += block5::header_size + l + hsize + data;
        if (type == 5) {
            out.size = pos - start;
            return pos <= limit;
        }
        if (type < 1 || type > 5) return false;
    }
    return false;
}

bool check_rar4(data_window& w, uint64_t start, uint64_t limit, found_file& out) {
    uint64_t pos = start + block4::base_size;  // the marker block
    for (unsigned b = 0; b < max_blocks && pos < limit; ++b) {
        if (w.stopped()) return false;
        const uint8_t* p = w.span(pos, block4::base_size);
        if (!p) return false;
        uint8_t type = p[block4::head_type];
        uint16_t flags = load_le16(p + block4::head_flags), hsize = load_le16(p + block4::head_size);
        if (hsize < block4::base_size || type < 0x73 || type > 0x7B) return false;
        if (b == 0 && type != 0x73) return false;
        const uint8_t* hd = w.span(pos, hsize);
        if (!hd) return false;
        if ((crc32_update(0, hd + block4::head_type, hsize - block4::head_type) & 0xFFFF) !=
            load_le16(hd + block4::head_crc))
            return false;
        uint64_t add = 0;
        if ((flags & 0x8000) || type == 0x74) {
            if (hsize < block4::with_pack_size) return false;
            add = load_le32(hd + block4::pack_size);
            if (type == 0x74 && (flags & 0x100)) {
                if (hsize < block4::with_high_pack_size) return false;
                add |= uint64_t(load_le32(hd + block4::high_pack_size)) << 32;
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
    auto v = w.u8(start + version_byte);
    if (!v) return false;
    return *v == 1 ? check_rar5(w, start, limit, out) : check_rar4(w, start, limit, out);
}

}  // namespace

extern const format_def rar{"rar", kinds, sigs, check};

}  // namespace carver::formats
