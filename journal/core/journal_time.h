// Journal times: NTFS FILETIMEs (100 ns units since 1601-01-01 UTC) as local
// time texts.
#pragma once

#include <cstdint>
#include <string>

namespace zentrel {

// The same instant shifted by the UTC offset in force now (also for past
// dates); all ones when it cannot be shifted, with a line on standard error.
uint64_t utc_to_local_filetime(uint64_t filetime);

// "YYYY-MM-DD hh:mm:ss.mmm" of the local time; empty when it cannot be given.
std::string filetime_text(uint64_t filetime);

}  // namespace zentrel
