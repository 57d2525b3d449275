#pragma once
// Boot sectors of the four file systems the engines read: the kind a sector
// names, and where a volume's usable boot sector lies (the main one, or the
// backup FAT32 and exFAT keep when the main one is dead). Everything here only
// reads; all of it is pure over its input and fuzzed.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace os {

// File-system kind from the first sector of a partition (at least 512 bytes
// needed); 0 when none of the four is recognised.
int fs_kind_from_boot_sector(const uint8_t* data, size_t len);
bool is_bitlocker_boot_sector(const uint8_t* data, size_t len);

// Reads len bytes at a byte offset of the volume; bytes read, negative on failure.
using volume_reader = std::function<int64_t(uint64_t offset, void* buffer, size_t len)>;

struct boot_sector_at {
    int kind = 0;         // as fs_kind_from_boot_sector; 0 when no usable one
    uint64_t offset = 0;  // byte offset of the sector used inside the volume
    uint32_t size = 512;  // its sector size: the bytes a backup stands in for
    bool bitlocker = false;
};

// The main boot sector when it names a file system; otherwise the FAT32
// backup (sector 6, as the backup's own BPB must say), the exFAT backup
// boot sector (sector 12) or, when the volume's length is known, the NTFS
// backup in its last sector, as Windows and fsck fall back to them.
boot_sector_at locate_boot_sector(const volume_reader& read, uint64_t volume_length = 0);

}  // namespace os
