// Builders of journal pages and small NTFS volumes for the journal tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace journal_test {

using bytes = std::vector<uint8_t>;

void put_le(bytes& b, size_t at, uint64_t value, size_t width);

// A log record: 48-byte header with three LSNs and the client data length,
// then client data filled with `fill` (its first bytes may be given).
bytes make_record(uint64_t lsn, uint64_t previous_lsn, uint32_t client_length, uint8_t fill = 0xAB,
                  const bytes& client_prefix = {});

struct page_header_values {
    uint64_t last_lsn = 0;
    uint16_t page_count = 1;
    uint16_t page_position = 1;
    uint16_t next_record_offset = 0;  // 0: end of the body
    uint64_t last_end_lsn = 0;
};

// A protected "RCRD" page (update sequence applied) holding body from offset 64.
bytes make_rcrd_page(const page_header_values& h, const bytes& body, uint16_t usn = 0x0003);

// A protected "RSTR" page.
bytes make_rstr_page(uint16_t usn = 0x0001);

// Writes the update sequence: saves each sector tail in the array at 40 and
// puts usn in its place.
void protect_page(bytes& page, uint16_t usn);

// A minimal NTFS volume: boot sector, MFT records 0-2, and the journal in the
// given runs (cluster numbers, cluster counts) of 4096-byte clusters.
struct run {
    uint64_t lcn;
    uint64_t clusters;
};
struct ntfs_volume_spec {
    uint64_t mft_lcn = 4;
    std::vector<run> journal_runs;
    uint64_t volume_clusters = 64;
};
// Writes the volume into the file at the byte offset; returns the volume length.
uint64_t write_ntfs_volume(const std::string& path, uint64_t offset, const ntfs_volume_spec& spec,
                           const bytes& journal);

// The 1024-byte MFT record 2 the builder writes (protected), for tests that change it.
bytes make_logfile_record(const std::vector<run>& runs, uint64_t data_size);

std::string temp_dir();
bytes read_whole_file(const std::string& path);

}  // namespace journal_test
