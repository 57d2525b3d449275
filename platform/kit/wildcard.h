#pragma once
// Anchored wildcard matching for URL patterns.
#include <cstddef>

namespace kit {

// 0 when pattern matches the whole of text[0, length), -1 otherwise.
// '*' any run, '?' one character, '#' one decimal digit, '[...]' a set with
// ranges ("a-z") and '^' negation; a '-' first in a set is literal.
int wildcard_match(const char16_t* pattern, const char16_t* text, std::size_t length);

}  // namespace kit
