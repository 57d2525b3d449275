#pragma once
// The deep scan's file-type filter as given by "--filetype=".
#include <optional>
#include <string>

void set_file_filter(const std::string& text);
// The text given, or nothing when no filter was set.
std::optional<std::string> file_filter_text();
