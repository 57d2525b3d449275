// Boot-sector kinds and the fall-back to a backup boot sector.
#include "platform/os/boot_sector.h"

#include <cstring>

#include "platform/base/byte_reader.h"
#include "platform/os/boot_sector_layout.h"

namespace os {
namespace {

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

bool is_fat(int kind) { return kind == 10 || kind == 11 || kind == 12; }

}  // namespace

bool is_bitlocker_boot_sector(const uint8_t* data, size_t len) {
    return len >= 11 && std::memcmp(data + oem_name, "-FVE-FS-", 8) == 0;
}

int fs_kind_from_boot_sector(const uint8_t* d, size_t len) {
    if (len < 512) return 0;
    if (std::memcmp(d + oem_name, "NTFS    ", 8) == 0) {
        uint32_t bps = base::load_le16(d + ntfs_boot::bytes_per_sector);
        return (bps >= 256 && bps <= 4096 && power_of_two(bps)) ? 34 : 0;
    }
    if (std::memcmp(d + oem_name, "EXFAT   ", 8) == 0) {
        // BytesPerSectorShift 9..12, SectorsPerClusterShift so that clusters <= 32 MiB.
        const uint8_t sector_shift = d[exfat_boot::bytes_per_sector_shift],
                      cluster_shift = d[exfat_boot::sectors_per_cluster_shift];
        return (sector_shift >= 9 && sector_shift <= 12 && sector_shift + cluster_shift <= 25) ? 5 : 0;
    }
    // FAT: BPB sanity, then the cluster count decides the width (as the FAT definition has it).
    if (!(d[0] == 0xEB || d[0] == 0xE9)) return 0;
    if (d[fat_boot::signature] != 0x55 || d[fat_boot::signature + 1] != 0xAA) return 0;
    uint32_t bps = base::load_le16(d + fat_boot::bytes_per_sector), spc = d[fat_boot::sectors_per_cluster],
             reserved = base::load_le16(d + fat_boot::reserved_sectors), nfats = d[fat_boot::fat_count];
    uint32_t root_entries = base::load_le16(d + fat_boot::root_entry_count);
    uint32_t total = base::load_le16(d + fat_boot::total_sectors_16) ? base::load_le16(d + fat_boot::total_sectors_16)
                                                                     : base::load_le32(d + fat_boot::total_sectors_32);
    uint32_t fatsz = base::load_le16(d + fat_boot::fat_size_16) ? base::load_le16(d + fat_boot::fat_size_16)
                                                                : base::load_le32(d + fat_boot::fat_size_32);
    if (bps < 512 || bps > 4096 || !power_of_two(bps)) return 0;
    if (!power_of_two(spc) || reserved == 0 || nfats == 0 || nfats > 4 || fatsz == 0) return 0;
    uint64_t root_sectors = (uint64_t(root_entries) * 32 + bps - 1) / bps;
    uint64_t meta = uint64_t(reserved) + uint64_t(nfats) * fatsz + root_sectors;
    if (total <= meta) return 0;
    uint64_t clusters = (total - meta) / spc;
    if (clusters < 4085) return 10;
    if (clusters < 65525) return 11;
    return 12;
}

boot_sector_at locate_boot_sector(const volume_reader& read, uint64_t volume_length) {
    boot_sector_at at;
    uint8_t s[512];
    if (read(0, s, sizeof s) == int64_t(sizeof s)) {
        at.bitlocker = is_bitlocker_boot_sector(s, sizeof s);
        at.kind = fs_kind_from_boot_sector(s, sizeof s);
        // A BitLocker header is the volume's real first sector: what lies
        // behind it is encrypted, never a backup to fall back to.
        if (at.kind || at.bitlocker) return at;
    }
    at = boot_sector_at{};
    // Sector sizes from the common one up; a backup counts only when its own
    // fields put it where it was found.
    for (uint32_t bps = 512; bps <= 4096; bps *= 2) {
        // FAT32 names its backup in BPB_BkBootSec; FAT12/16 have none.
        if (read(uint64_t(6) * bps, s, sizeof s) == int64_t(sizeof s)) {
            int kind = fs_kind_from_boot_sector(s, sizeof s);
            if (is_fat(kind) && base::load_le16(s + fat_boot::bytes_per_sector) == bps &&
                base::load_le16(s + fat_boot::fat_size_16) == 0 &&
                base::load_le16(s + fat_boot::backup_boot_sector) == 6)
                return {kind, uint64_t(6) * bps, bps, false};
        }
        // exFAT's backup boot region starts at sector 12.
        if (read(uint64_t(12) * bps, s, sizeof s) == int64_t(sizeof s) && fs_kind_from_boot_sector(s, sizeof s) == 5 &&
            (uint32_t(1) << s[exfat_boot::bytes_per_sector_shift]) == bps)
            return {5, uint64_t(12) * bps, bps, false};
        // NTFS keeps its backup in the sector after the volume's last, the
        // partition's last sector: its own sector count must say so.
        if (volume_length >= 2 * uint64_t(bps) && read(volume_length - bps, s, sizeof s) == int64_t(sizeof s) &&
            fs_kind_from_boot_sector(s, sizeof s) == 34 && base::load_le16(s + ntfs_boot::bytes_per_sector) == bps &&
            base::load_le64(s + ntfs_boot::total_sectors) == volume_length / bps - 1)
            return {34, volume_length - bps, bps, false};
    }
    return at;
}

}  // namespace os
