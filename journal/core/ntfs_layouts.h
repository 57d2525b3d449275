// Field offsets of the on-disk structures that more than one reader of the
// journal walks: the multi-sector header every fixed-up block starts with,
// the journal's record page header, file records, attribute headers and the
// index header of index buffers. Widths stay with the reads.
#pragma once

#include <cstdint>

namespace zentrel {

namespace multi_sector_header {
constexpr uint64_t usa_offset = 0x04;
constexpr uint64_t usa_count = 0x06;
}  // namespace multi_sector_header

// A journal record page ("RCRD") after its multi-sector header.
namespace record_page {
constexpr uint64_t last_lsn = 0x08;
constexpr uint64_t page_count = 0x14;
constexpr uint64_t page_position = 0x16;
constexpr uint64_t next_record_offset = 0x18;
constexpr uint64_t last_end_lsn = 0x20;
}  // namespace record_page

// A file record segment ("FILE") after its multi-sector header.
namespace file_record {
constexpr uint64_t sequence_number = 0x10;
constexpr uint64_t first_attribute_offset = 0x14;
constexpr uint64_t base_file_record = 0x20;
constexpr uint64_t record_number = 0x2C;
// Only a header whose update sequence array starts here holds record_number.
constexpr uint64_t usa_offset_when_numbered = 0x30;
}  // namespace file_record

// The common attribute header, then the resident and non-resident forms.
namespace attribute_header {
constexpr uint64_t type = 0x00;
constexpr uint64_t length = 0x04;
constexpr uint64_t non_resident = 0x08;
constexpr uint64_t name_length = 0x09;
constexpr uint64_t name_offset = 0x0A;
constexpr uint64_t flags = 0x0C;
// resident
constexpr uint64_t value_length = 0x10;
constexpr uint64_t value_offset = 0x14;
// non-resident
constexpr uint64_t mapping_pairs_offset = 0x20;
constexpr uint64_t compression_unit = 0x22;
constexpr uint64_t data_size = 0x30;
constexpr uint64_t initialized_size = 0x38;
constexpr uint64_t non_resident_header_size = 0x40;  // without the compressed size
}  // namespace attribute_header

// The header of an index buffer ("INDX") and the index header in it, whose
// offsets count from the index header itself.
namespace index_buffer {
constexpr uint64_t index_header = 0x18;
}  // namespace index_buffer

namespace index_header {
constexpr uint64_t entries_offset = 0x00;
constexpr uint64_t index_length = 0x04;
constexpr uint64_t flags = 0x0C;
constexpr uint64_t size = 0x10;
}  // namespace index_header

}  // namespace zentrel
