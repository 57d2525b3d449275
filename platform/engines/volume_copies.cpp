// Second copies of FAT and NTFS metadata, located from the boot sector.
#include "platform/engines/volume_copies.h"

#include "platform/base/byte_reader.h"
#include "platform/os/boot_sector_layout.h"

namespace engines {
namespace {

// Zero is excluded first because 0 & (0 - 1) is also 0; 512 & 511 is 0, so 512 passes.
bool power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

// Each early return leaves regions_ empty, and others() then answers with no copies for every
// offset.
volume_copies::volume_copies(const uint8_t* b, size_t len, int kind, uint64_t volume_length) {
    if (!b || len < 512) return;
    region r;
    if (kind == 10 || kind == 11 || kind == 12) {
        namespace fat = os::fat_boot;
        const uint64_t bps = base::load_le16(b + fat::bytes_per_sector);
        const uint64_t reserved = base::load_le16(b + fat::reserved_sectors);
        const uint64_t fats = b[fat::fat_count];
        const uint64_t fat_sectors = base::load_le16(b + fat::fat_size_16) ? base::load_le16(b + fat::fat_size_16)
                                                                           : base::load_le32(b + fat::fat_size_32);
        // With fewer than two FATs there is no other copy to offer.
        if (!power_of_two(bps) || fats < 2 || fats > 4 || fat_sectors == 0) return;
        r.length = fat_sectors * bps;
        // The copies lie back to back after the reserved sectors: with 512-byte sectors, 32
        // reserved and 1000 sectors per FAT, they start at bytes 16384 and 528384.
        for (uint64_t i = 0; i < fats; ++i) r.starts.push_back((reserved + i * fat_sectors) * bps);
    } else if (kind == 5) {
        // exFAT: FatOffset and FatLength in sectors, the second FAT right after the first.
        namespace exfat = os::exfat_boot;
        // The mask keeps the shift below 32 whatever the byte holds; a stored 9 gives 512.
        const uint64_t bps = uint64_t(1) << (b[exfat::bytes_per_sector_shift] & 31);
        const uint64_t fat_offset = base::load_le32(b + exfat::fat_offset),
                       fat_length = base::load_le32(b + exfat::fat_length);
        if (b[exfat::number_of_fats] != 2 || fat_length == 0) return;
        r.length = fat_length * bps;
        r.starts = {fat_offset * bps, (fat_offset + fat_length) * bps};
    } else if (kind == 34) {
        namespace ntfs = os::ntfs_boot;
        const uint64_t bps = base::load_le16(b + ntfs::bytes_per_sector);
        const uint8_t spc_code = b[ntfs::sectors_per_cluster];
        // Sectors per cluster past 128 are stored as a negative power of two.
        const uint64_t spc = spc_code <= 0x80 ? spc_code : uint64_t(1) << ((256 - spc_code) & 31);
        const uint64_t cluster = bps * spc;
        const int8_t rec_code = int8_t(b[ntfs::clusters_per_file_record]);
        // A negative code is a power of two in bytes, so 0xF6 reads as -10 and gives 1024; a
        // positive one counts clusters.
        const uint64_t record = rec_code < 0 ? uint64_t(1) << ((-rec_code) & 31) : uint64_t(rec_code) * cluster;
        const uint64_t mft = base::load_le64(b + ntfs::mft_lcn), mirror = base::load_le64(b + ntfs::mft_mirror_lcn);
        if (!power_of_two(bps) || cluster == 0 || record < 256 || mft == mirror) return;
        // Dividing the volume length, instead of multiplying the cluster numbers, keeps the
        // products below from overflowing.
        if (mft > volume_length / cluster || mirror > volume_length / cluster) return;
        // The mirror holds the first four records ($MFT, $MFTMirr, $LogFile, $Volume).
        r.length = 4 * record;
        r.starts = {mft * cluster, mirror * cluster};
    } else {
        return;
    }
    // One copy that does not fit in the volume drops the whole region. The start is tested first
    // so that volume_length - s cannot wrap.
    for (uint64_t s : r.starts)
        if (s >= volume_length || r.length > volume_length - s) return;
    regions_.push_back(std::move(r));
}

std::vector<uint64_t> volume_copies::others(uint64_t offset) const {
    std::vector<uint64_t> out;
    for (const auto& r : regions_)
        for (size_t i = 0; i < r.starts.size(); ++i) {
            // The first test keeps the unsigned subtraction from wrapping for offsets before this
            // copy.
            if (offset < r.starts[i] || offset - r.starts[i] >= r.length) continue;
            const uint64_t within = offset - r.starts[i];
            // The distance into the copy is carried over to its siblings: with FATs at 16384 and
            // 528384, offset 16484 gives 528484.
            for (size_t j = 0; j < r.starts.size(); ++j)
                if (j != i) out.push_back(r.starts[j] + within);
            return out;
        }
    return out;
}

}  // namespace engines
