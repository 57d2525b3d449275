#pragma once
// The desktop's description of a file type, by extension, cached.
#include <string>
#include <string_view>

// dot_ext is "." and the extension, letter case kept. Empty when the
// desktop knows no type for it; only known types are cached.
std::u16string shell_type_name(std::u16string_view dot_ext);
