#pragma once
// The MD5 name of a text: 32 lower-case hex digits of the digest of its
// narrow (UTF-8) form; empty when the digest cannot be made.
#include <string>
#include <string_view>

std::u16string md5_hex_wide(std::u16string_view text);
