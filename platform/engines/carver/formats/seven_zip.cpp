// 7z: the start header (CRC-checked) gives the offset and size of the end
// header, whose CRC must match too; the file ends right after it.
#include <algorithm>

#include "platform/engines/carver/checksums.h"
#include "platform/engines/carver/format_def.h"

namespace carver::formats {

namespace {

constexpr uint64_t max_7z = 16ull << 30;
constexpr kind_info kinds[] = {{"7z", "7z", 6}};
constexpr signature sigs[] = {{0, "7z\xBC\xAF\x27\x1C"}};

// The signature header; the next header's offset counts from its end.
namespace start_header {
constexpr uint64_t major_version = 6;
constexpr uint64_t start_header_crc = 8;
constexpr uint64_t next_header_offset = 12;
constexpr uint64_t next_header_size = 20;
constexpr uint64_t next_header_crc = 28;
constexpr uint64_t length = 32;
}  // namespace start_header

bool check(data_window& w, uint64_t start, found_file& out) {
    namespace sh = start_header;
    const uint8_t* h = w.span(start, sh::length);
    if (!h || h[sh::major_version] != 0) return false;
    // The CRC covers the rest of the header from the next header's offset on.
    if (crc32_update(0, h + sh::next_header_offset, sh::length - sh::next_header_offset) !=
        load_le32(h + sh::start_header_crc))
        return false;
    uint64_t next_off = load_le64(h + sh::next_header_offset), next_size = load_le64(h + sh::next_header_size);
    uint32_t next_crc = load_le32(h + sh::next_header_crc);
    if (next_size == 0 || next_size > (64u << 20) || next_off > max_7z) return false;
    uint64_t at = start + sh::length + next_off;
    if (at + next_size > w.limit()) return false;
    uint32_t crc = 0;
    for (uint64_t done = 0; done < next_size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(next_size - done, data_window::max_span));
        const uint8_t* p = w.span(at + done, n);
        if (!p) return false;
        crc = crc32_update(crc, p, n);
        done += n;
    }
    if (crc != next_crc) return false;
    out.size = sh::length + next_off + next_size;
    return true;
}

}  // namespace

extern const format_def seven_zip{"7z", kinds, sigs, check};

}  // namespace carver::formats
