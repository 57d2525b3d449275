// PE executables (exe, dll): the file ends after the last section's raw data
// or the attached certificate table, whichever lies further.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_pe = 2ull << 30;
constexpr kind_info kinds[] = {{"exe", "exe", 7}, {"dll", "dll", 7}};
constexpr signature sigs[] = {{0, "MZ"}};

bool check(data_window& w, uint64_t start, found_file& out) {
    auto lfanew = w.le32(start + 0x3C);
    if (!lfanew || *lfanew < 0x40 || *lfanew > 0x10000 || (*lfanew & 3)) return false;
    uint64_t pe = start + *lfanew;
    const uint8_t* c = w.span(pe, 24);
    if (!c || std::memcmp(c, "PE\0\0", 4) != 0) return false;
    uint16_t sections = load_le16(c + 6), opt_size = load_le16(c + 20), characteristics = load_le16(c + 22);
    if (sections == 0 || sections > 96 || opt_size < 96 || !(characteristics & 2)) return false;
    const uint8_t* o = w.span(pe + 24, opt_size);
    if (!o) return false;
    uint16_t magic = load_le16(o);
    if (magic != 0x10B && magic != 0x20B) return false;
    uint64_t end = *lfanew + 24u + opt_size + 40u * sections;
    uint32_t file_align = load_le32(o + 36);
    if (file_align < 512 || file_align > 65536 || (file_align & (file_align - 1))) return false;
    // Data directory 4 (certificates) holds a file offset, not an address.
    unsigned dirs_at = magic == 0x10B ? 96 : 112;
    uint32_t dir_count = load_le32(o + dirs_at - 4);
    if (dir_count > 4 && opt_size >= dirs_at + 8 * 5) {
        uint32_t cert_off = load_le32(o + dirs_at + 32), cert_size = load_le32(o + dirs_at + 36);
        if (cert_size) end = std::max<uint64_t>(end, uint64_t(cert_off) + cert_size);
    }
    const uint8_t* s = w.span(pe + 24 + opt_size, 40u * sections);
    if (!s) return false;
    for (unsigned i = 0; i < sections; ++i) {
        uint32_t raw_size = load_le32(s + 40 * i + 16), raw_ptr = load_le32(s + 40 * i + 20);
        if (raw_size && raw_ptr) end = std::max<uint64_t>(end, uint64_t(raw_ptr) + raw_size);
    }
    if (end > max_pe || start + end > w.limit()) return false;
    out.size = end;
    out.kind = (characteristics & 0x2000) ? 1 : 0;
    return true;
}

}  // namespace

extern const format_def pe{"pe", kinds, sigs, check};

}  // namespace carver::formats
