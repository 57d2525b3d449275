#pragma once
// The parser library libzentrel.so, bound by absolute path from the worker's
// own folder, never through the library search path.
#include <string>

#include "journal/core/zentrel.h"

// The library's file name; crash reports name it in their frames.
inline constexpr const char* parser_library_file = "libzentrel.so";

struct parser_library {
    decltype(&::get_resp) get_resp = nullptr;
    decltype(&::set_resp) set_resp = nullptr;
};

// Loads folder/libzentrel.so once and binds get_resp and set_resp. A missing
// library or export leaves the entry null; nothing is reported.
parser_library load_parser_library(const std::string& folder);
