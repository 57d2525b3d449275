#include "journal/core/page_fixup.h"

#include <algorithm>

#include "journal/core/ntfs_layouts.h"

namespace zentrel {

bool differs_from_usn(byte_span tail, byte_span usn) { return !bytes_equal(usn.size(), tail, usn); }

bool apply_fixup(byte_span page, journal_page& fixed) {
    const uint64_t array_offset = field_at(page, multi_sector_header::usa_offset, 2);
    const uint64_t entry_count = field_at(page, multi_sector_header::usa_count, 2);
    // Entry 0 is the number itself, entries 1..8 the saved sector tails: a
    // shorter array would patch the page from bytes that are not there.
    if (entry_count < 1 + journal_sectors_per_page) return false;
    const byte_span usa = slice_bytes(page, array_offset, 2 * entry_count);
    if (usa.size() < 2 * (1 + journal_sectors_per_page)) return false;
    const byte_span usn = usa.subspan(0, 2);
    for (uint64_t k = 1; k <= journal_sectors_per_page; ++k)
        if (differs_from_usn(slice_bytes(page, k * journal_sector_size - 2, 2), usn)) return false;
    std::copy_n(page.begin(), journal_page_size, fixed.begin());
    for (uint64_t k = 1; k <= journal_sectors_per_page; ++k) {
        fixed[k * journal_sector_size - 2] = usa[2 * k];
        fixed[k * journal_sector_size - 1] = usa[2 * k + 1];
    }
    return true;
}

}  // namespace zentrel
