// PE executables (exe, dll): the file ends after the last section's raw data
// or the attached certificate table, whichever lies further.
#include <algorithm>
#include <cstring>

#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_pe = 2ull << 30;
// check stores an index into this array in out.kind, 0 for exe and 1 for dll, so the order
// matters.
constexpr kind_info kinds[] = {{"exe", "exe", 7}, {"dll", "dll", 7}};
constexpr signature sigs[] = {{0, "MZ"}};

namespace dos_header {
constexpr uint64_t e_lfanew = 0x3C;
constexpr uint64_t size = 0x40;
}  // namespace dos_header

// The "PE\0\0" signature, then the COFF file header; the optional header follows.
namespace coff_header {
constexpr uint64_t number_of_sections = 6;
constexpr uint64_t size_of_optional_header = 20;
constexpr uint64_t characteristics = 22;
// Offsets here count from the signature: its 4 bytes plus the 20-byte COFF header make 24.
constexpr uint64_t end = 24;
}  // namespace coff_header

namespace optional_header {
constexpr uint64_t magic = 0;
constexpr uint64_t file_alignment = 36;
constexpr uint64_t data_directories_pe32 = 96;
constexpr uint64_t data_directories_pe32_plus = 112;
constexpr uint64_t shortest = 96;
}  // namespace optional_header

// The directories' count stands just before them, then come the entries.
constexpr uint64_t directory_count_size = 4;
namespace data_directory {
constexpr uint64_t virtual_address = 0;
constexpr uint64_t size = 4;
constexpr uint64_t length = 8;
}  // namespace data_directory

constexpr uint64_t certificate_directory = 4;  // its address is a file offset

namespace section_header {
constexpr uint64_t size_of_raw_data = 16;
constexpr uint64_t pointer_to_raw_data = 20;
constexpr uint64_t size = 40;
}  // namespace section_header

// Follows the DOS header's pointer to the PE signature, then reads the COFF header, optional
// header and section table, which lie back to back. The candidate end only ever grows, and out is
// written only once every test has passed.
bool check(data_window& w, uint64_t start, found_file& out) {
    auto lfanew = w.le32(start + dos_header::e_lfanew);
    // Two bytes of "MZ" turn up often by chance, so the pointer must clear the DOS header, stay
    // within 64 KiB and be a multiple of 4.
    if (!lfanew || *lfanew < dos_header::size || *lfanew > 0x10000 || (*lfanew & 3)) return false;
    uint64_t pe = start + *lfanew;
    const uint8_t* c = w.span(pe, coff_header::end);
    if (!c || std::memcmp(c, "PE\0\0", 4) != 0) return false;
    uint16_t sections = load_le16(c + coff_header::number_of_sections),
             opt_size = load_le16(c + coff_header::size_of_optional_header),
             characteristics = load_le16(c + coff_header::characteristics);
    // Bit 2 of the characteristics marks an executable image; object files lack it.
    if (sections == 0 || sections > 96 || opt_size < optional_header::shortest || !(characteristics & 2)) return false;
    const uint8_t* o = w.span(pe + coff_header::end, opt_size);
    if (!o) return false;
    uint16_t magic = load_le16(o + optional_header::magic);
    if (magic != 0x10B && magic != 0x20B) return false;
    // From here end is relative to start. It begins behind the section table, so a file without
    // raw data still gets a size: with e_lfanew 128, a 224-byte optional header and 3 sections,
    // 128 + 24 + 224 + 120 = 496.
    uint64_t end = *lfanew + coff_header::end + opt_size + section_header::size * sections;
    uint32_t file_align = load_le32(o + optional_header::file_alignment);
    // A power of two shares no bit with its predecessor, so the last test rejects values such as
    // 1536.
    if (file_align < 512 || file_align > 65536 || (file_align & (file_align - 1))) return false;
    // The certificate table's directory entry holds a file offset, not an address.
    const uint64_t dirs_at =
        magic == 0x10B ? optional_header::data_directories_pe32 : optional_header::data_directories_pe32_plus;
    uint32_t dir_count = load_le32(o + dirs_at - directory_count_size);
    const uint64_t cert_at = dirs_at + data_directory::length * certificate_directory;
    // The entry counts only if the directory count reaches past index 4 and the optional header is
    // long enough to hold it: for PE32, 96 + 8 * 4 = 128, so at least 136 bytes.
    if (dir_count > certificate_directory && opt_size >= cert_at + data_directory::length) {
        uint32_t cert_off = load_le32(o + cert_at + data_directory::virtual_address),
                 cert_size = load_le32(o + cert_at + data_directory::size);
        // Widened to 64 bits before adding, as the sum of two 32-bit fields could wrap.
        if (cert_size) end = std::max<uint64_t>(end, uint64_t(cert_off) + cert_size);
    }
    const uint8_t* s = w.span(pe + coff_header::end + opt_size, section_header::size * sections);
    if (!s) return false;
    for (unsigned i = 0; i < sections; ++i) {
        const uint8_t* section = s + section_header::size * i;
        uint32_t raw_size = load_le32(section + section_header::size_of_raw_data),
                 raw_ptr = load_le32(section + section_header::pointer_to_raw_data);
        // Sections with no raw data, such as uninitialized data, take no room in the file. The
        // maximum is taken because table order need not be file order.
        if (raw_size && raw_ptr) end = std::max<uint64_t>(end, uint64_t(raw_ptr) + raw_size);
    }
    if (end > max_pe || start + end > w.limit()) return false;
    out.size = end;
    // 0x2000 is the DLL flag.
    out.kind = (characteristics & 0x2000) ? 1 : 0;
    return true;
}

}  // namespace

extern const format_def pe{"pe", kinds, sigs, check};

}  // namespace carver::formats
