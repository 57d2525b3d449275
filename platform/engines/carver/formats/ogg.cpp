// Ogg: a chain of pages, each CRC-checked, starting with a stream's first
// page and ending with the page that closes the last open stream.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/engines/carver/checksums.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_ogg = 2ull << 30;
constexpr kind_info kinds[] = {{"ogg", "ogg", 4}};
constexpr signature sigs[] = {{0, "OggS\0\x02"}};

namespace page_header {
constexpr uint64_t version = 4;
constexpr uint64_t header_type = 5;
constexpr uint64_t serial_number = 14;
constexpr uint64_t checksum = 22;
constexpr uint64_t segment_count = 26;
constexpr uint64_t segment_table = 27;
}  // namespace page_header

// Size of the page at pos when its header and CRC are sound, else 0.
uint64_t page_size(data_window& w, uint64_t pos, uint8_t& type, uint32_t& serial) {
    const uint8_t* h = w.span(pos, page_header::segment_table);
    if (!h || std::memcmp(h, "OggS", 4) != 0 || h[page_header::version] != 0) return 0;
    type = h[page_header::header_type];
    serial = load_le32(h + page_header::serial_number);
    unsigned segs = h[page_header::segment_count];
    const uint8_t* lace = w.span(pos + page_header::segment_table, segs);
    if (!lace) return 0;
    uint64_t body = 0;
    for (unsigned i = 0; i < segs; ++i) body += lace[i];
    uint64_t size = page_header::segment_table + segs + body;
    const uint8_t* page = w.span(pos, static_cast<size_t>(size));
    if (!page) return 0;
    std::vector<uint8_t> copy(page, page + size);
    uint32_t stored = load_le32(&copy[page_header::checksum]);
    std::memset(&copy[page_header::checksum], 0, 4);
    return ogg_crc_update(0, copy.data(), copy.size()) == stored ? size : 0;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint64_t limit = std::min(w.limit(), start + max_ogg);
    std::set<uint32_t> open;
    uint64_t pos = start, complete = 0;  // complete: end of the last closed chain
    for (unsigned pages = 0; pos < limit && pages < (1u << 24); ++pages) {
        if ((pages & 255) == 0 && w.stopped()) return false;
        uint8_t type = 0;
        uint32_t serial = 0;
        uint64_t size = page_size(w, pos, type, serial);
        bool fits = size && ((type & 2) ? open.size() < 64 : open.count(serial) > 0);
        if (!fits) break;
        if (type & 2) open.insert(serial);
        pos += size;
        if (type & 4) {
            open.erase(serial);
            if (open.empty()) {
                complete = pos;
                // A chained stream may begin right after.
                if (!w.equals(pos, std::string_view("OggS\0\x02", 6))) break;
            }
        }
    }
    if (!complete) return false;
    out.size = complete - start;
    return true;
}

}  // namespace

extern const format_def ogg{"ogg", kinds, sigs, check};

}  // namespace carver::formats
