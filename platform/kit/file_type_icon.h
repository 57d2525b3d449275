#pragma once
// The desktop's icon for a file type, as PNG bytes.
#include <string>

namespace kit {
// name: a file name or ".ext"; empty when the icon theme has nothing.
// Call on the UI thread.
std::string file_type_icon_png(const std::string& name, int size);
}  // namespace kit
