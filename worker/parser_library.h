#pragma once
// The parser library libzentrel.so, bound by absolute path from the worker's
// own folder, never through the library search path.
#include <string>

#include "journal/core/zentrel.h"

// The library's file name; crash reports name it in their frames.
inline constexpr const char* parser_library_file = "libzentrel.so";

struct parser_library {
    decltype(&::get_resp) get_resp = nullptr;
    // Optional: a library that has it tells each result's sequence number
    // and whether it is a folder.
    decltype(&::get_resp_ex) get_resp_ex = nullptr;
    decltype(&::set_resp) set_resp = nullptr;
};

// Loads folder/libzentrel.so once and binds get_resp and set_resp. A missing
// library or export leaves the entry null; nothing is reported.
parser_library load_parser_library(const std::string& folder);
