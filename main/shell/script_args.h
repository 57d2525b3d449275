#pragma once
// How the natives read their arguments: int, flag, text and text8.
#include <cstdint>
#include <string>

#include "platform/kit/value.h"

// The value's integer data; 0 when it holds none (a string reads 0).
inline int32_t as_int(const kit::value& v) { return v.get_int(); }
// True for non-zero integer data, booleans included.
inline bool as_flag(const kit::value& v) { return v.get_bool(); }
// A string as it is, other kinds by the simple text conversion.
inline std::u16string as_text(const kit::value& v) { return v.to_wstring(0); }
inline std::string as_text8(const kit::value& v) { return v.to_utf8(); }
