// SQLite databases: page size times the page count of the header, trusted
// only while the header's count is marked current.
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_sqlite = 64ull << 30;
constexpr kind_info kinds[] = {{"sqlite", "sqlite", 8}};
constexpr signature sigs[] = {{0, std::string_view("SQLite format 3\0", 16)}};

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* h = w.span(start, 100);
    if (!h) return false;
    uint32_t page = load_be16(h + 16);
    if (page == 1) page = 65536;
    if (page < 512 || (page & (page - 1))) return false;
    if (h[21] != 64 || h[22] != 32 || h[23] != 32) return false;  // fixed payload fractions
    uint32_t pages = load_be32(h + 28);
    if (pages == 0 || load_be32(h + 24) != load_be32(h + 92)) return false;
    uint64_t size = uint64_t(page) * pages;
    if (size > max_sqlite || start + size > w.limit()) return false;
    // The first page's b-tree header follows the file header.
    auto kind = w.u8(start + 100);
    if (!kind || (*kind != 0x0D && *kind != 0x05)) return false;
    // Every later page is a b-tree page or starts with a page number (free
    // list trunk, overflow): a tail of foreign data fails this.
    for (uint64_t i = 1; i < pages && i < (1u << 20); ++i) {
        if ((i & 1023) == 0 && w.stopped()) return false;
        const uint8_t* p = w.span(start + i * page, 4);
        if (!p) return false;
        bool btree = p[0] == 2 || p[0] == 5 || p[0] == 10 || p[0] == 13;
        if (!btree && load_be32(p) > pages) return false;
    }
    out.size = size;
    return true;
}

}  // namespace

extern const format_def sqlite{"sqlite", kinds, sigs, check};

}  // namespace carver::formats
