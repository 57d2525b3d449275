#pragma once
#include <string>
#include <string_view>

namespace kit {
// MIME type of a page resource by its extension; ES modules need a
// script type, so this does not guess from content.
std::string mime_for_path(std::string_view path);
}  // namespace kit
