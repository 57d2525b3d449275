#pragma once
// Folders the pages are handed: the user's desktop and the folder the user
// picked. A folder on a lettered volume is handed in its drive-letter form ("X:/path"), as the pages compare folders
// with partition roots by drive; any other folder as its native path.
#include <string>
#include <vector>

#include "platform/os/drive_table.h"

// The drive-letter form of a native path when it lies on a lettered,
// mounted volume of the table and below its mount point; else the path.
std::string page_path(const std::vector<os::drive>& table, const std::string& native_path);
// The same with the process-wide drive table.
std::string page_path(const std::string& native_path);

// The user's desktop folder; empty when it cannot be determined.
std::string desktop_dir();
