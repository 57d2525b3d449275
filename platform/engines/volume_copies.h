#pragma once
// Where a volume keeps a second copy of its metadata, from its boot sector:
// the FAT copies of FAT12/16/32 and exFAT, and NTFS's MFT mirror of the first
// records. A sector of one copy that cannot be read is served from another.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engines {

class volume_copies {
public:
    // boot: the volume's usable boot sector (main or backup), kind as
    // os::fs_kind_from_boot_sector. No copies when the fields do not add up.
    volume_copies(const uint8_t* boot, size_t len, int kind, uint64_t volume_length);
    volume_copies() = default;

    // Byte offsets holding the same bytes as offset, in another copy; empty
    // when offset lies in no copied region.
    std::vector<uint64_t> others(uint64_t offset) const;

private:
    struct region {
        std::vector<uint64_t> starts;  // one per copy, first copy first
        uint64_t length = 0;
    };
    std::vector<region> regions_;
};

}  // namespace engines
