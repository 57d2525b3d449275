#pragma once
// The space a volume's file system has allocated, read from the file system
// itself: the FAT of FAT12/16/32, the allocation bitmap of exFAT, $Bitmap of
// NTFS. For volumes that are not mounted, where no statvfs can be asked.
// Only reads; every structure is bounds-checked against the volume.
#include <cstdint>
#include <optional>

#include "platform/os/boot_sector.h"

namespace os {

// Bytes of the volume that are not free clusters (its length minus the free
// clusters' bytes), or nothing when the file system cannot be read.
std::optional<uint64_t> used_bytes_of_volume(const volume_reader& read, uint64_t length);

}  // namespace os
