// Field offsets of the FAT, exFAT and NTFS boot sectors, from the sector's
// first byte. Widths stay with the reads.
#pragma once

#include <cstddef>

namespace os {

constexpr size_t oem_name = 3;  // 8 bytes; "NTFS    ", "EXFAT   ", "-FVE-FS-"

// The BIOS parameter block of FAT12/16/32, and the fields of its FAT32 tail.
namespace fat_boot {
constexpr size_t bytes_per_sector = 11;
constexpr size_t sectors_per_cluster = 13;
constexpr size_t reserved_sectors = 14;
constexpr size_t fat_count = 16;
constexpr size_t root_entry_count = 17;
constexpr size_t total_sectors_16 = 19;
constexpr size_t fat_size_16 = 22;
constexpr size_t total_sectors_32 = 32;
constexpr size_t fat_size_32 = 36;
constexpr size_t backup_boot_sector = 50;
constexpr size_t signature = 510;  // 0x55 0xAA
}  // namespace fat_boot

namespace exfat_boot {
constexpr size_t fat_offset = 80;
constexpr size_t fat_length = 84;
constexpr size_t cluster_heap_offset = 88;
constexpr size_t cluster_count = 92;
constexpr size_t first_cluster_of_root = 96;
constexpr size_t bytes_per_sector_shift = 108;
constexpr size_t sectors_per_cluster_shift = 109;
constexpr size_t number_of_fats = 110;
}  // namespace exfat_boot

namespace ntfs_boot {
constexpr size_t bytes_per_sector = 11;
constexpr size_t sectors_per_cluster = 13;  // past 0x80, a negative power of two
constexpr size_t total_sectors = 40;
constexpr size_t mft_lcn = 48;
constexpr size_t mft_mirror_lcn = 56;
constexpr size_t clusters_per_file_record = 64;  // negative: 2^-n bytes
}  // namespace ntfs_boot

}  // namespace os
