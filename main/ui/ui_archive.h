#pragma once
// The process-wide UI archive: opened once at start-up from the bytes built
// into the program, or read from a res/ui folder beside it when one holds
// main.htm (so pages can be changed without a rebuild).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/kit/archive.h"

namespace ui_archive {

// Opens the archive built into the program; closes an earlier one first.
// False when the bytes are not an archive.
bool open_builtin();
// Serves items from this folder instead, for as long as the process runs.
void use_folder(const std::string& folder);
// A path beginning with "//" is looked up without those characters.
// {nullptr, 0} when missing.
kit::archive_item get(std::string_view path);

}  // namespace ui_archive
