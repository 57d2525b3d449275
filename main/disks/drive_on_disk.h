#pragma once
// Whether a drive the pages name lies on a disk of the disk list.
#include <string>

// Whether a partition of the listed disk at disk_index has the drive of
// the given text (a drive-letter path, or a native path on a lettered volume).
bool is_driver_in_disk(const std::string& drive, int disk_index);
