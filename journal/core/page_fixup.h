// Update-sequence fix-up of 4096-byte journal pages.
#pragma once

#include <array>
#include <cstdint>

#include "journal/core/byte_fields.h"

namespace zentrel {

constexpr uint64_t journal_page_size = 4096;
constexpr uint64_t journal_sector_size = 512;
constexpr uint64_t journal_sectors_per_page = journal_page_size / journal_sector_size;

using journal_page = std::array<uint8_t, journal_page_size>;

// True when a sector tail is not the page's update sequence number (length or bytes).
bool differs_from_usn(byte_span tail, byte_span usn);

// Checks every sector tail against the update sequence number and puts the
// saved bytes back into fixed. False (fixed untouched) for a torn page, a page
// shorter than 4096 bytes, or an array that does not hold all eight entries.
bool apply_fixup(byte_span page, journal_page& fixed);

}  // namespace zentrel
