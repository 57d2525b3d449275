// ISO base media files (mp4, mov, m4a, 3gp, heic): top-level boxes are walked
// from ftyp while their types are ones that live at the top level; the file
// ends after the last of them. The brands tell the kinds apart.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_bmff = 64ull << 30;
constexpr kind_info kinds[] = {
    {"mp4", "mp4", 5}, {"mov", "mov", 5}, {"m4a", "m4a", 8}, {"3gp", "3gp", 5}, {"heic", "heic", 8}};
// These values index kinds through out.kind, so both lists must keep the same order.
enum : unsigned { k_mp4, k_mov, k_m4a, k_3gp, k_heic };
constexpr signature sigs[] = {{4, "ftyp"}};

// A type outside this list ends the walk without rejecting the file, so whatever follows the last
// accepted box is left out.
bool top_level(std::string_view t) {
    static constexpr std::string_view known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                                 "meta", "moof", "mfra", "pdin", "styp", "sidx", "ssix",
                                                 "prft", "emsg", "pnot", "junk", "jumb", "udta"};
    return std::find(std::begin(known), std::end(known), t) != std::end(known);
}

// Sees only the major brand, compared with its padding spaces; a brand not named here counts as
// mp4.
unsigned kind_of_brand(std::string_view b) {
    if (b == "qt  ") return k_mov;
    if (b == "M4A " || b == "M4B " || b == "M4P ") return k_m4a;
    if (b.substr(0, 3) == "3gp" || b.substr(0, 3) == "3g2") return k_3gp;
    if (b == "heic" || b == "heix" || b == "heim" || b == "heis" || b == "mif1" || b == "msf1" || b == "hevc" ||
        b == "hevx")
        return k_heic;
    return k_mp4;
}

bool check(data_window& w, uint64_t start, found_file& out) {
    const uint8_t* f = w.span(start, 16);
    if (!f) return false;
    uint32_t fsize = load_be32(f);
    // Box header, major brand and minor version take 16 bytes, and each compatible brand adds 4: a
    // size of 24 means two of them.
    if (fsize < 16 || fsize > 4096 || fsize % 4) return false;
    unsigned kind = kind_of_brand(std::string_view(reinterpret_cast<const char*>(f + 8), 4));
    const uint64_t limit = std::min(w.limit(), start + max_bmff);
    uint64_t pos = start;
    bool moov = false, meta = false, mdat = false;
    for (unsigned boxes = 0; boxes < 100000 && pos < limit; ++boxes) {
        if (w.stopped()) return false;
        // Sixteen bytes cover a 64-bit size, but a small box at the very end of the data may have
        // only its 8-byte header left.
        const uint8_t* b = w.span(pos, 16);
        if (!b) {
            b = w.span(pos, 8);
            if (!b) break;
        }
        std::string_view type(reinterpret_cast<const char*>(b + 4), 4);
        // ftyp must come first and only there; a second one starts another file and so ends this
        // one.
        if (!top_level(type) || (boxes == 0) != (type == "ftyp")) break;
        uint64_t size = load_be32(b);
        if (size == 1) {
            if (!w.span(pos, 16)) break;
            size = load_be64(b + 8);
            if (size < 16) break;
        } else if (size < 8) {
            break;  // size 0 ("to the end") gives no end to carve to
        }
        if (pos + size > limit) break;
        if (type == "moov") moov = true;
        if (type == "meta") meta = true;
        if (type == "mdat") mdat = true;
        // Moves only once the box has passed every test, so a break leaves pos at the end of the
        // last accepted box.
        pos += size;
    }
    // Still images may have no moov; their items are described by meta and stored in mdat, so both
    // are required instead.
    if (!(moov || (kind == k_heic && meta && mdat))) return false;
    out.size = pos - start;
    out.kind = kind;
    return true;
}

}  // namespace

extern const format_def isobmff{"isobmff", kinds, sigs, check};

}  // namespace carver::formats
