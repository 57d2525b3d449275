// TIFF and the camera raws built on it: every IFD reachable from the header
// (the chain, SubIFDs, the EXIF IFD) is walked, and the file ends at the last
// byte any of them points to. cr2 is marked in the header, dng by its version
// tag, nef and arw by the camera maker.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

// Caps the size of a found file: covers() refuses a range that ends more than 1 GiB past the
// start.
constexpr uint64_t max_tiff = 1ull << 30;
// max_ifds bounds both the IFDs read in one walk and the SubIFDs that one entry may list.
constexpr unsigned max_ifds = 64, max_entries = 1024;
constexpr kind_info kinds[] = {
    {"tif", "tif", 2}, {"cr2", "cr2", 2}, {"nef", "nef", 2}, {"arw", "arw", 1}, {"dng", "dng", 1}};
enum : unsigned { k_tif, k_cr2, k_nef, k_arw, k_dng };
constexpr signature sigs[] = {{0, "II*\0"}, {0, "MM\0*"}};

// Bytes per value of a TIFF field type. Zero marks an unknown type, and ifd() then leaves that
// entry out of both its passes.
constexpr unsigned type_size(uint16_t t) {
    switch (t) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18: return 8;
    default: return 0;
    }
}

// State of one walk. Offsets, `end` included, count from `start`, not from the window's beginning.
// ifd() queues the IFDs it finds in `pending` instead of recursing, and check() pops them until
// none is left.
struct tiff_walk {
    data_window& w;
    uint64_t start;
    bool le;
    uint64_t end = 0;
    unsigned ifds = 0;
    bool dng = false;
    std::string make;
    std::vector<uint32_t> pending;
    std::vector<uint32_t> walked;  // IFDs already read: a chain that comes back ends there

    uint16_t r16(const uint8_t* p) const { return le ? load_le16(p) : load_be16(p); }
    uint32_t r32(const uint8_t* p) const { return le ? load_le32(p) : load_be32(p); }

    // Raises `end` to the furthest byte seen: offset 1000 with length 200 makes it at least 1200.
    // The sum cannot wrap, as offsets are 32-bit and lengths stay far below 64 bits. The window's
    // limit is not tested here; check() does that once after the walk.
    bool covers(uint64_t off, uint64_t len) {
        if (off + len > max_tiff) return false;
        end = std::max(end, off + len);
        return true;
    }

    // Reads `count` offsets (or sizes) of type t stored at an entry.
    bool values(uint16_t t, uint32_t count, const uint8_t* inline_at, std::vector<uint32_t>& v) {
        unsigned sz = type_size(t);
        // Only the 2-byte and 4-byte unsigned types can hold offsets or sizes, and the count limit
        // keeps the span at 4 MiB or less.
        if ((t != 3 && t != 4 && t != 13) || count > 1u << 20) return false;
        uint64_t bytes = uint64_t(sz) * count;
        const uint8_t* p = inline_at;
        // Up to four bytes sit in the entry itself: two 2-byte values are inline, while three take
        // 6 bytes and the field holds their offset instead.
        if (bytes > 4) {
            p = w.span(start + r32(inline_at), static_cast<size_t>(bytes));
            if (!p) return false;
        }
        v.resize(count);
        for (uint32_t i = 0; i < count; ++i) v[i] = sz == 2 ? r16(p + 2 * i) : r32(p + 4 * i);
        return true;
    }

    bool ifd(uint32_t off) {
        // A repeat is a success, not an error, so a looping chain or an IFD reached twice does not
        // reject the file.
        if (std::find(walked.begin(), walked.end(), off) != walked.end()) return true;
        walked.push_back(off);
        // The header takes the first 8 bytes, so no IFD can start inside them; this also rejects a
        // first offset of zero.
        if (++ifds > max_ifds || off < 8) return false;
        auto n16 = w.span(start + off, 2);
        if (!n16) return false;
        uint16_t n = r16(n16);
        if (n == 0 || n > max_entries) return false;
        // Each entry is 12 bytes and the next IFD's offset takes 4 more: 10 entries need 124 bytes
        // after the count.
        const uint8_t* e = w.span(start + off + 2, n * 12u + 4);
        if (!e) return false;
        // Copied because values() and the maker lookup request further spans while the loops below
        // still read entries.
        std::vector<uint8_t> entries(e, e + n * 12u + 4);
        if (!covers(off, 2 + n * 12u + 4)) return false;
        // Offsets and sizes come in pairs of equal counts: told before their
        // arrays are read, which may be large.
        uint32_t counts[4] = {};  // 273, 279, 324, 325
        for (unsigned i = 0; i < n; ++i) {
            const uint8_t* x = entries.data() + i * 12;
            const uint16_t tag = r16(x);
            const int slot = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
            if (slot >= 0 && type_size(r16(x + 2)) != 0) counts[slot] = r32(x + 4);
        }
        // An absent tag counts as 0, so strip offsets without strip sizes fail here.
        if (counts[0] != counts[1] || counts[2] != counts[3]) return false;
        std::vector<uint32_t> offsets[3], sizes[3];  // strips, tiles, thumbnail
        for (unsigned i = 0; i < n; ++i) {
            const uint8_t* x = entries.data() + i * 12;
            uint16_t tag = r16(x), type = r16(x + 2);
            uint32_t count = r32(x + 4);
            unsigned sz = type_size(type);
            if (sz == 0) continue;  // unknown types are skipped, as readers do
            uint64_t bytes = uint64_t(sz) * count;
            // Done before the switch, so out-of-line values extend the file even for tags that are
            // not interpreted.
            if (bytes > 4 && !covers(r32(x + 8), bytes)) return false;
            switch (tag) {
            case 273:
                if (!values(type, count, x + 8, offsets[0])) return false;
                break;
            case 279:
                if (!values(type, count, x + 8, sizes[0])) return false;
                break;
            case 324:
                if (!values(type, count, x + 8, offsets[1])) return false;
                break;
            case 325:
                if (!values(type, count, x + 8, sizes[1])) return false;
                break;
            case 513: offsets[2] = {r32(x + 8)}; break;
            case 514: sizes[2] = {r32(x + 8)}; break;
            case 330: {
                std::vector<uint32_t> subs;
                if (!values(type, count, x + 8, subs) || subs.size() > max_ifds) return false;
                pending.insert(pending.end(), subs.begin(), subs.end());
                break;
            }
            case 34665: pending.push_back(r32(x + 8)); break;
            case 50706: dng = true; break;
            case 271: {
                // Sixteen bytes are enough for the prefix tests in check(). An unreadable name
                // leaves `make` as it was and does not fail the walk.
                const uint8_t* m = count <= 4 ? x + 8 : w.span(start + r32(x + 8), std::min<uint32_t>(count, 16));
                if (m) make.assign(reinterpret_cast<const char*>(m), std::min<uint32_t>(count, count <= 4 ? 4 : 16));
                break;
            }
            default: break;
            }
        }
        for (int k = 0; k < 3; ++k) {
            // Catches a thumbnail offset without its length, or the reverse, which the count table
            // above does not include.
            if (offsets[k].size() != sizes[k].size()) return false;
            for (size_t i = 0; i < offsets[k].size(); ++i)
                if (!covers(offsets[k][i], sizes[k][i])) return false;
        }
        // The offset follows the last entry; zero ends the chain.
        uint32_t next = r32(entries.data() + n * 12u);
        if (next) pending.push_back(next);
        return true;
    }
};

const char memo_tag = 0;

bool check(data_window& w, uint64_t start, found_file& out) {
    proven_body& proven = w.memo<proven_body>(&memo_tag);
    // A start that an already proven file holds is dropped before anything is read.
    if (proven.holds(start)) return false;
    // Sixteen bytes rather than 8, since the cr2 mark is read at bytes 8 to 10.
    const uint8_t* h = w.span(start, 16);
    if (!h) return false;
    tiff_walk t{w, start, h[0] == 'I'};
    t.pending.push_back(t.r32(h + 4));
    while (!t.pending.empty()) {
        if (w.stopped()) return false;
        uint32_t off = t.pending.back();
        t.pending.pop_back();
        if (!t.ifd(off)) return false;
    }
    if (start + t.end > w.limit()) return false;
    out.size = t.end;
    // Recorded only once the whole walk has passed, so a failed candidate never hides later
    // starts.
    proven = {start, start + t.end};
    // The order decides: a file with the dng tag and a NIKON maker is dng, and the cr2 mark wins
    // over both.
    if (h[8] == 'C' && h[9] == 'R' && h[10] == 2) out.kind = k_cr2;
    else if (t.dng) out.kind = k_dng;
    else if (t.make.rfind("NIKON", 0) == 0) out.kind = k_nef;
    else if (t.make.rfind("SONY", 0) == 0) out.kind = k_arw;
    else out.kind = k_tif;
    return true;
}

}  // namespace

extern const format_def tiff{"tiff", kinds, sigs, check};

}  // namespace carver::formats
