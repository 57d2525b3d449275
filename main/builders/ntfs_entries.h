#pragma once
// The NTFS fast scan's entries: every reported entry is filed by its path
// under the deleted, recycle-bin or on-path state folder.
#include <string>
#include <string_view>

#include "platform/engines/engine_api.h"

void on_ntfs_entry(engine_entry* entry);

// The letter bucket of the on-path state folder by a folder's first character.
std::u16string on_path_bucket(char16_t first);
