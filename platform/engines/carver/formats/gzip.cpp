// gzip: each member's deflate stream is inflated to find where it ends; the
// trailer's CRC-32 and length must match what came out. Members that follow
// directly belong to the same file.
#include <algorithm>
#include <cctype>

#include "platform/engines/carver/deflate_end.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_gzip = 2ull << 30;
constexpr kind_info kinds[] = {{"gz", "gz", 6}};
constexpr signature sigs[] = {{0, "\x1F\x8B\x08"}};

// A member header: the magic bytes, the method and the flags, then fields
// up to a fixed length; the optional fields follow.
namespace member {
constexpr uint64_t id1 = 0;
constexpr uint64_t id2 = 1;
constexpr uint64_t method = 2;
constexpr uint64_t flags = 3;
constexpr uint64_t fixed_length = 10;
constexpr uint64_t extra_length_size = 2;
constexpr uint64_t header_crc_size = 2;
}  // namespace member

// Parses a member header; the offset of its deflate data, or npos.
uint64_t member_header(data_window& w, uint64_t pos, std::string* name) {
    const uint8_t* h = w.span(pos, member::fixed_length);
    if (!h || h[member::id1] != 0x1F || h[member::id2] != 0x8B || h[member::method] != 8 || (h[member::flags] & 0xE0))
        return data_window::npos;
    uint8_t flags = h[member::flags];
    pos += member::fixed_length;
    if (flags & 4) {
        auto x = w.le16(pos);
        if (!x) return data_window::npos;
        pos += member::extra_length_size + *x;
    }
    for (uint8_t bit : {uint8_t(8), uint8_t(16)}) {
        if (!(flags & bit)) continue;
        const uint8_t* p = nullptr;
        size_t n = w.peek(pos, 1024, &p);
        size_t z = 0;
        while (z < n && p[z]) ++z;
        if (z == n) return data_window::npos;
        if (bit == 8 && name) {
            name->clear();
            for (size_t i = 0; i < z; ++i) name->push_back(std::isprint(p[i]) ? static_cast<char>(p[i]) : '_');
        }
        pos += z + 1;
    }
    if (flags & 2) pos += member::header_crc_size;
    return pos;
}

// The trailer after each member's deflate data.
namespace trailer {
constexpr uint64_t crc32 = 0;
constexpr uint64_t input_size = 4;  // modulo 2^32
constexpr uint64_t length = 8;
}  // namespace trailer

// Inflates one member's data from pos; the offset after its trailer, or npos.
uint64_t inflate_member(data_window& w, uint64_t pos, uint64_t limit) {
    deflate_result d = deflate_end(w, pos, limit);
    if (d.end == data_window::npos) return d.end;
    const uint8_t* t = w.span(d.end, trailer::length);
    if (!t || load_le32(t + trailer::crc32) != d.crc ||
        load_le32(t + trailer::input_size) != static_cast<uint32_t>(d.out_size))
        return data_window::npos;
    return d.end + trailer::length;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_gzip);
    uint64_t pos = start;
    for (int member = 0; member < 4096; ++member) {
        uint64_t data = member_header(w, pos, member == 0 ? &out.title : nullptr);
        if (data == data_window::npos) {
            if (member == 0) return false;
            break;
        }
        uint64_t end = inflate_member(w, data, limit);
        if (end == data_window::npos) {
            if (member == 0) return false;
            break;
        }
        pos = end;
    }
    out.size = pos - start;
    return true;
}

}  // namespace

extern const format_def gzip{"gzip", kinds, sigs, check};

}  // namespace carver::formats
