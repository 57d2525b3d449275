// OLE2 compound documents (doc, xls, ppt, msg): the FAT, read through the
// header's and the DIFAT's sector lists, gives the last sector in use and so
// the end; the directory, walked through the FAT, names the streams that tell
// the kinds apart.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_ole = 2ull << 30;
constexpr kind_info kinds[] = {{"doc", "doc", 3}, {"xls", "xls", 3}, {"ppt", "ppt", 3}, {"msg", "msg", 8}};
enum : unsigned { k_doc, k_xls, k_ppt, k_msg };
constexpr signature sigs[] = {{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"}};

constexpr uint32_t free_sect = 0xFFFFFFFF, end_chain = 0xFFFFFFFE, fat_sect = 0xFFFFFFFD, difat_sect = 0xFFFFFFFC,
                   max_regular = 0xFFFFFFFA;

const char memo_tag = 0;

namespace header {
constexpr size_t major_version = 26;
constexpr size_t byte_order = 28;
constexpr size_t sector_shift = 30;
constexpr size_t mini_sector_shift = 32;
constexpr size_t fat_sector_count = 44;
constexpr size_t first_directory_sector = 48;
constexpr size_t first_difat_sector = 68;
constexpr size_t difat_sector_count = 72;
constexpr size_t difat = 76;  // the first 109 FAT sector numbers
constexpr uint32_t difat_entries = 109;
constexpr size_t size = 512;
}  // namespace header

constexpr uint32_t sector_number_size = 4;

namespace directory_entry {
constexpr size_t name_length = 64;  // in bytes, with the terminating zero
constexpr size_t object_type = 66;
constexpr uint32_t size = 128;
}  // namespace directory_entry

bool check(data_window& w, uint64_t start, found_file& out) {
    proven_body& proven = w.memo<proven_body>(&memo_tag);
    if (proven.holds(start)) return false;
    const uint8_t* h = w.span(start, header::size);
    if (!h) return false;
    std::vector<uint8_t> head(h, h + header::size);
    uint16_t major = load_le16(&head[header::major_version]), shift = load_le16(&head[header::sector_shift]);
    if (load_le16(&head[header::byte_order]) != 0xFFFE || load_le16(&head[header::mini_sector_shift]) != 6)
        return false;
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
    const uint32_t ssz = 1u << shift, per_sector = ssz / sector_number_size;
    const uint32_t max_sectors = static_cast<uint32_t>(max_ole / ssz);
    uint32_t fat_count = load_le32(&head[header::fat_sector_count]),
             dir_first = load_le32(&head[header::first_directory_sector]);
    uint32_t difat_first = load_le32(&head[header::first_difat_sector]),
             difat_count = load_le32(&head[header::difat_sector_count]);
    if (fat_count == 0 || fat_count > max_sectors / per_sector + 1) return false;
    auto sector_at = [&](uint32_t s) { return start + (uint64_t(s) + 1) * ssz; };

    std::vector<uint32_t> fat_sectors, difat_sectors;
    for (uint32_t i = 0; i < header::difat_entries && fat_sectors.size() < fat_count; ++i)
        fat_sectors.push_back(load_le32(&head[header::difat + sector_number_size * i]));
    uint32_t d = difat_first;
    for (uint32_t n = 0; fat_sectors.size() < fat_count; ++n) {
        if (n >= difat_count || d > max_regular || w.stopped()) return false;
        // A DIFAT that comes back to a sector of its own lists the same FAT sectors forever.
        if (std::find(difat_sectors.begin(), difat_sectors.end(), d) != difat_sectors.end()) return false;
        const uint8_t* s = w.span(sector_at(d), ssz);
        if (!s) return false;
        difat_sectors.push_back(d);
        for (uint32_t i = 0; i + 1 < per_sector && fat_sectors.size() < fat_count; ++i)
            fat_sectors.push_back(load_le32(s + sector_number_size * i));
        d = load_le32(s + ssz - sector_number_size);  // the next DIFAT sector
    }
    // A FAT sector listed twice is no FAT of a real file (and would be read twice).
    std::vector<uint32_t> sorted = fat_sectors;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    std::vector<uint32_t> fat;
    fat.reserve(size_t{fat_count} * per_sector);
    for (uint32_t s : fat_sectors) {
        if (s > max_regular || s >= max_sectors || w.stopped()) return false;
        const uint8_t* p = w.span(sector_at(s), ssz);
        if (!p) return false;
        for (uint32_t i = 0; i < per_sector; ++i) fat.push_back(load_le32(p + sector_number_size * i));
    }
    // The FAT marks its own sectors and the DIFAT's as such: sector numbers
    // counted from the wrong start land on sectors it says other things of.
    for (uint32_t s : fat_sectors)
        if (s >= fat.size() || fat[s] != fat_sect) return false;
    for (uint32_t s : difat_sectors)
        if (s >= fat.size() || fat[s] != difat_sect) return false;
    uint64_t last = 0;
    bool any = false;
    for (uint64_t i = 0; i < fat.size(); ++i) {
        if (fat[i] == free_sect) continue;
        if (fat[i] <= max_regular && fat[i] >= fat.size()) return false;  // chain leaves the FAT
        last = i;
        any = true;
    }
    if (!any) return false;
    uint64_t size = (last + 2) * ssz;
    if (start + size > w.limit()) return false;

    // Directory entries: the stream names decide the kind.
    bool word = false, book = false, ppt = false, msg = false, root = false;
    uint32_t s = dir_first;
    for (uint32_t steps = 0; s != end_chain; ++steps) {
        if (s > max_regular || s >= fat.size() || steps > fat.size() || w.stopped()) return false;
        const uint8_t* p = w.span(sector_at(s), ssz);
        if (!p) return false;
        for (uint32_t e = 0; e < ssz / directory_entry::size; ++e) {
            const uint8_t* x = p + e * directory_entry::size;
            uint16_t bytes = load_le16(x + directory_entry::name_length);
            uint8_t type = x[directory_entry::object_type];
            if (type == 0) continue;
            if (bytes > 64 || bytes % 2) return false;
            std::string name;
            for (unsigned i = 0; i + 2 < bytes; i += 2)
                name += static_cast<char>(x[i] < 0x80 && !x[i + 1] ? x[i] : '?');
            if (steps == 0 && e == 0) root = type == 5;
            if (name == "WordDocument") word = true;
            else if (name == "Workbook" || name == "Book") book = true;
            else if (name == "PowerPoint Document") ppt = true;
            else if (name.rfind("__substg1.0_", 0) == 0 || name == "__properties_version1.0") msg = true;
        }
        s = fat[s];
    }
    if (!root) return false;
    if (msg) out.kind = k_msg;
    else if (word) out.kind = k_doc;
    else if (book) out.kind = k_xls;
    else if (ppt) out.kind = k_ppt;
    else return false;
    out.size = size;
    proven = {start, start + size};
    return true;
}

}  // namespace

extern const format_def ole2{"ole2", kinds, sigs, check};

}  // namespace carver::formats
