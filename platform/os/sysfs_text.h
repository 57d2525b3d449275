#pragma once
// One-line text files of /sys and /proc.
#include <string>

namespace os {
// The first line of the file without trailing blanks; empty when unreadable.
std::string read_text(const std::string& path);
}  // namespace os
