#pragma once
// Date texts "YYYY-MM-DD hh:mm:ss" in local time.
#include <cstdint>
#include <string>
#include <string_view>

// filetime: 100-ns units since 1601-01-01 UTC. Empty for a time the
// platform cannot convert.
std::string filetime_to_text(uint64_t filetime);

// The last-write time of the file at a native path; empty when it cannot be
// opened.
std::string file_time_text(std::u16string_view path);
