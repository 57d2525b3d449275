#pragma once
// Small helpers over script values shared by the list, preview and
// recovery natives.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kit/value.h"

// Calls a function value with no arguments; anything else does nothing.
kit::value call_script_fn(const kit::value& fn, kit::value& result);
// The value's 64-bit integer data; 0 when it holds none.
int64_t value_to_i64(const kit::value& v);
// A copy of an array's element; undefined outside the array.
kit::value value_element(const kit::value& array, int32_t index);
// The map's entry as an unsigned decimal number: the entry is turned into
// text and read like std::stoull (leading blanks skipped, reading stops at
// the first non-digit; an empty text is 0). Throws std::invalid_argument
// for a text without leading digits and std::out_of_range beyond 64 bits.
uint64_t value_to_u64(const kit::value& map, std::string_view key);
// The user's Downloads folder (UTF-16).
std::u16string get_downloads_dir();
