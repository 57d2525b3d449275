#pragma once
// UTF-8 <-> UTF-16 conversion used by the script values and every text that
// crosses the script bridge: the base conversion, with the bridge's own
// ends of text and '?' for bad bytes, as the pages show them.
#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// Decodes up to count bytes or the first NUL. A leading U+FEFF is dropped;
// each bad sequence (see platform/base/utf_convert.h) becomes '?'.
void utf8_to_utf16(const char* bytes, std::size_t count, std::u16string& out);
std::u16string utf8_to_utf16(std::string_view text);

// Encodes a UTF-16 text. Surrogate pairs are combined; a surrogate that is
// not part of a pair becomes U+FFFD and the unit after it is kept.
void utf16_to_utf8(const char16_t* text, std::size_t count, std::string& out);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace kit
