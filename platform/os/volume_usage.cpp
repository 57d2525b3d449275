/*
 * Works out how many bytes of a FAT, exFAT or NTFS volume are in use from the file system's own
 * allocation tables, read through the caller's callback. used_bytes_of_volume locates the boot
 * sector and passes it to one routine per file system; that routine checks the geometry against
 * the volume length, counts free clusters and lets used_from_free subtract them. Space outside the
 * clusters, such as the boot area and the tables, therefore counts as used. exFAT and NTFS share
 * bit_counter, as both keep one bit per cluster.
 */
#include "platform/os/volume_usage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/byte_reader.h"
#include "platform/os/boot_sector_layout.h"

namespace os {
namespace {

constexpr int kind_exfat = 5;
constexpr int kind_ntfs = 34;
constexpr size_t chunk = 1 << 20;  // tables are read in pieces of this size

constexpr size_t fat_dir_entry_size = 32;

// The allocation bitmap's entry in an exFAT root folder.
namespace exfat_entry {
constexpr size_t entry_type = 0;
constexpr size_t first_cluster = 20;
constexpr size_t data_length = 24;
constexpr size_t size = 32;
constexpr uint8_t end_of_directory = 0x00;
constexpr uint8_t allocation_bitmap = 0x81;
}  // namespace exfat_entry
constexpr size_t exfat_fat_entry_size = 4;

namespace file_record {
constexpr size_t usa_offset = 4;
constexpr size_t usa_count = 6;
constexpr size_t first_attribute_offset = 20;
}  // namespace file_record

namespace attribute_header {
constexpr size_t type = 0;
constexpr size_t length = 4;
constexpr size_t non_resident = 8;
constexpr size_t name_length = 9;
constexpr size_t value_length = 16;  // resident
constexpr size_t value_offset = 20;
constexpr size_t mapping_pairs_offset = 32;  // non-resident
constexpr size_t data_size = 48;
constexpr size_t non_resident_size = 64;
constexpr size_t shortest = 16;
}  // namespace attribute_header
constexpr uint32_t attribute_end = 0xFFFFFFFF, data_attribute = 0x80;
constexpr uint64_t bitmap_record = 6;  // $Bitmap

// A reader that refuses anything outside [0, length) and short reads.
struct volume {
    // Held by reference: the caller's reader must outlive this object.
    const volume_reader& read;
    uint64_t length;
    bool get(uint64_t offset, void* buffer, size_t size) const {
        // Comparing size with length - offset avoids the overflow that offset + size could have;
        // the first test keeps the subtraction from wrapping. With length 1000 and offset 900, a
        // size of 100 passes and 101 is refused.
        if (offset > length || size > length - offset) return false;
        return read(offset, buffer, size) == int64_t(size);
    }
};

// Set bits among the first `bits` bits of a bitmap streamed in pieces.
struct bit_counter {
    uint64_t bits;
    uint64_t seen = 0;
    uint64_t set = 0;
    void add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size && seen < bits; ++i) {
            uint8_t byte = data[i];
            // The last byte may be used in part. With 13 bits in all and 8 seen, the mask is 0x1F,
            // so padding bits after the last cluster are not counted.
            if (bits - seen < 8) byte &= uint8_t((1u << (bits - seen)) - 1);
            set += uint64_t(__builtin_popcount(byte));
            seen += std::min<uint64_t>(8, bits - seen);
        }
    }
    // A stretch of clear bits (a sparse run): counted, not read.
    void add_clear(uint64_t bytes) {
        const uint64_t left = bits - seen;
        // seen never passes bits, and the product cannot overflow because it is formed only when
        // it fits in left. With 20 bits left, 2 bytes add 16 and 3 bytes add the remaining 20.
        seen += bytes >= left / 8 + 1 ? left : bytes * 8;
    }
    bool done() const { return seen >= bits; }
};

// The division refuses more free space than the volume has, so the subtraction cannot wrap. With a
// length of 1000000 and 100 free clusters of 4096 bytes, 590400 bytes are used.
std::optional<uint64_t> used_from_free(uint64_t length, uint64_t free_clusters, uint64_t cluster_bytes) {
    if (cluster_bytes != 0 && free_clusters > length / cluster_bytes) return std::nullopt;
    return length - free_clusters * cluster_bytes;
}

bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// FAT12/16/32: free clusters are the zero entries of the first FAT.
std::optional<uint64_t> fat_used(const volume& v, const uint8_t* b) {
    const uint32_t bps = base::load_le16(b + fat_boot::bytes_per_sector);
    const uint32_t spc = b[fat_boot::sectors_per_cluster];
    const uint32_t reserved = base::load_le16(b + fat_boot::reserved_sectors);
    const uint32_t fats = b[fat_boot::fat_count];
    const uint32_t root_entries = base::load_le16(b + fat_boot::root_entry_count);
    // A zero 16-bit field means the count is in the 32-bit one; the FAT size below follows the
    // same rule.
    const uint64_t total = base::load_le16(b + fat_boot::total_sectors_16)
                               ? base::load_le16(b + fat_boot::total_sectors_16)
                               : base::load_le32(b + fat_boot::total_sectors_32);
    const uint64_t fat_sectors = base::load_le16(b + fat_boot::fat_size_16)
                                     ? base::load_le16(b + fat_boot::fat_size_16)
                                     : base::load_le32(b + fat_boot::fat_size_32);
    if (bps < 512 || bps > 4096 || !power_of_two(bps) || !power_of_two(spc) || reserved == 0 || fats == 0 ||
        fat_sectors == 0)
        return std::nullopt;
    if (total > v.length / bps) return std::nullopt;
    // The fixed root folder is rounded up to whole sectors: 512 entries of 32 bytes take 32
    // sectors of 512 bytes. With no such entries, as on FAT32, this is 0.
    const uint64_t root_sectors = (uint64_t(root_entries) * fat_dir_entry_size + bps - 1) / bps;
    const uint64_t meta = reserved + fats * fat_sectors + root_sectors;
    // Also keeps the subtraction below from wrapping.
    if (total <= meta) return std::nullopt;
    const uint64_t clusters = (total - meta) / spc;
    // The FAT width follows from the cluster count alone, not from any label in the boot sector.
    const int width = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    // Cluster numbers start at 2; the first two FAT entries stand for no cluster, so both loops
    // below leave them out.
    const uint64_t entries = clusters + 2;
    // A 12-bit entry takes one and a half bytes, rounded up at the end: 5 entries need 8 bytes.
    const uint64_t fat_bytes = width == 12 ? (entries * 3 + 1) / 2 : entries * uint64_t(width / 8);
    if (fat_bytes > fat_sectors * bps) return std::nullopt;
    const uint64_t fat_at = uint64_t(reserved) * bps;
    uint64_t free = 0;
    if (width == 12) {
        // Entries here cross byte borders, so the table is read whole instead of in pieces; with
        // at most 4086 entries it stays near 6 KB.
        std::vector<uint8_t> fat(fat_bytes);
        if (!v.get(fat_at, fat.data(), fat.size())) return std::nullopt;
        for (uint64_t c = 2; c < entries; ++c) {
            // Two entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12 bits
            // of the pair; cluster 3 starts at byte 4 and takes the high 12.
            const uint64_t at = c + c / 2;
            const uint16_t pair = uint16_t(fat[at] | (at + 1 < fat.size() ? fat[at + 1] << 8 : 0));
            if (((c & 1) ? pair >> 4 : pair & 0xFFF) == 0) ++free;
        }
    } else {
        const size_t step = size_t(width / 8);
        std::vector<uint8_t> piece(chunk);
        for (uint64_t done = 0; done < fat_bytes;) {
            const size_t n = size_t(std::min<uint64_t>(chunk, fat_bytes - done));
            if (!v.get(fat_at + done, piece.data(), n)) return std::nullopt;
            // The piece size is a multiple of 2 and of 4, so no entry is split between two reads.
            for (size_t i = 0; i + step <= n; i += step) {
                const uint64_t c = (done + i) / step;
                if (c < 2) continue;
                // The top four bits of a FAT32 entry are reserved and not part of its value, so
                // they must not make a free cluster look used.
                const uint32_t e = width == 16 ? base::load_le16(&piece[i]) : (base::load_le32(&piece[i]) & 0x0FFFFFFF);
                if (e == 0) ++free;
            }
            done += n;
        }
    }
    return used_from_free(v.length, free, uint64_t(bps) * spc);
}

// exFAT: free clusters are the clear bits of the allocation bitmap, a file
// named by an entry of type 0x81 in the root folder.
std::optional<uint64_t> exfat_used(const volume& v, const uint8_t* b) {
    const uint32_t sector_shift = b[exfat_boot::bytes_per_sector_shift];
    const uint32_t cluster_shift = b[exfat_boot::sectors_per_cluster_shift];
    // The sector shift is checked first, so 25 - sector_shift cannot wrap. Clusters end up at 32
    // MB or less; shifts of 9 and 3 give 4096 bytes.
    if (sector_shift < 9 || sector_shift > 12 || cluster_shift > 25 - sector_shift) return std::nullopt;
    const uint64_t sector = uint64_t(1) << sector_shift;
    const uint64_t cluster_bytes = sector << cluster_shift;
    const uint64_t fat_at = uint64_t(base::load_le32(b + exfat_boot::fat_offset)) * sector;
    const uint64_t heap_at = uint64_t(base::load_le32(b + exfat_boot::cluster_heap_offset)) * sector;
    const uint64_t count = base::load_le32(b + exfat_boot::cluster_count);
    const uint32_t root = base::load_le32(b + exfat_boot::first_cluster_of_root);
    const auto valid = [&](uint64_t c) { return c >= 2 && c < count + 2; };
    const auto cluster_at = [&](uint64_t c) { return heap_at + (c - 2) * cluster_bytes; };
    // The next cluster of a chain; a contiguous file when the FAT says nothing.
    const auto next = [&](uint64_t c) -> uint64_t {
        // A failed read returns 0, which is no valid cluster and so ends the caller's loop. Any
        // value outside the heap, an end mark included, gives c + 1, so the callers need their own
        // limits.
        uint8_t e[exfat_fat_entry_size];
        if (!v.get(fat_at + c * exfat_fat_entry_size, e, exfat_fat_entry_size)) return 0;
        const uint32_t n = base::load_le32(e);
        return valid(n) ? n : c + 1;
    };
    // Once the whole heap is known to lie inside the volume, cluster_at stays in range for every
    // valid cluster.
    if (count == 0 || !valid(root) || heap_at > v.length || count > (v.length - heap_at) / cluster_bytes)
        return std::nullopt;
    // Cluster size and piece size are both powers of two, so the buffer divides a cluster exactly
    // and a 32-byte entry never crosses two reads.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(cluster_bytes, chunk)));
    // 0 doubles as "not found yet", as no cluster has that number.
    uint32_t bitmap_first = 0;
    uint64_t bitmap_length = 0;
    uint64_t c = root;
    // The bitmap entry comes first in the root folder; a few clusters suffice.
    for (int guard = 0; guard < 16 && valid(c) && !bitmap_first; ++guard, c = next(c)) {
        for (uint64_t off = 0; off < cluster_bytes && !bitmap_first; off += buffer.size()) {
            if (!v.get(cluster_at(c) + off, buffer.data(), buffer.size())) return std::nullopt;
            for (size_t i = 0; i + exfat_entry::size <= buffer.size(); i += exfat_entry::size) {
                const uint8_t type = buffer[i + exfat_entry::entry_type];
                if (type == exfat_entry::end_of_directory) return std::nullopt;
                if (type == exfat_entry::allocation_bitmap) {
                    bitmap_first = base::load_le32(&buffer[i + exfat_entry::first_cluster]);
                    bitmap_length = base::load_le64(&buffer[i + exfat_entry::data_length]);
                    break;
                }
            }
        }
    }
    // One bit per cluster, rounded up to bytes: 1000 clusters need 125 bytes, 1001 need 126.
    if (!valid(bitmap_first) || bitmap_length < (count + 7) / 8) return std::nullopt;
    bit_counter bits{count};
    c = bitmap_first;
    // The walk normally ends when the counter has its bits; guard ends it when the FAT links form
    // a loop.
    for (uint64_t guard = 0; !bits.done() && valid(c) && guard <= count; ++guard, c = next(c)) {
        for (uint64_t off = 0; off < cluster_bytes && !bits.done(); off += buffer.size()) {
            if (!v.get(cluster_at(c) + off, buffer.data(), buffer.size())) return std::nullopt;
            bits.add(buffer.data(), buffer.size());
        }
    }
    // A chain that ends early would leave clusters uncounted, so no figure is given.
    if (!bits.done()) return std::nullopt;
    return used_from_free(v.length, count - bits.set, cluster_bytes);
}

// NTFS: free clusters are the clear bits of $Bitmap (record 6), its unnamed
// $DATA read through its runs.
std::optional<uint64_t> ntfs_used(const volume& v, const uint8_t* b) {
    const uint32_t bps = base::load_le16(b + ntfs_boot::bytes_per_sector);
    uint64_t spc = b[ntfs_boot::sectors_per_cluster];
    // Values above 0x80 hold a negative power of two: 0xF4 is 244, and 256 - 244 gives 1 << 12, or
    // 4096 sectors. The cap of 31 bounds the shift.
    if (spc > 0x80) spc = uint64_t(1) << std::min<uint32_t>(256 - uint32_t(spc), 31);
    if (bps < 256 || bps > 4096 || !power_of_two(bps) || !power_of_two(spc)) return std::nullopt;
    const uint64_t cluster_bytes = bps * spc;
    // Every size below is bounded by the volume, so a boot sector or a
    // $Bitmap claiming more costs nothing.
    const uint64_t total_sectors = base::load_le64(b + ntfs_boot::total_sectors);
    if (total_sectors > v.length / bps) return std::nullopt;
    const uint64_t clusters = total_sectors / spc;
    // One bit per cluster, rounded up to bytes and then to whole clusters: 100000 clusters of 4096
    // bytes need 12500 bytes, so the limit is 16384.
    const uint64_t bitmap_bytes = ((clusters + 7) / 8 + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
    const uint64_t mft = base::load_le64(b + ntfs_boot::mft_lcn);
    const int8_t per_record = int8_t(b[ntfs_boot::clusters_per_file_record]);
    // A positive value counts clusters, a negative one is a power of two in bytes: -10 gives 1024.
    // A value of 0 gives 1 and fails the size check below.
    const uint64_t record_size = per_record > 0      ? uint64_t(per_record) * cluster_bytes
                                 : per_record >= -31 ? uint64_t(1) << -per_record
                                                     : 0;
    if (clusters == 0 || record_size < 256 || record_size > 65536 || mft > v.length / cluster_bytes)
        return std::nullopt;
    std::vector<uint8_t> r(record_size);
    if (!v.get(mft * cluster_bytes + bitmap_record * record_size, r.data(), r.size())) return std::nullopt;
    if (std::memcmp(r.data(), "FILE", 4) != 0) return std::nullopt;
    // Undo the update sequence: the last two bytes of each stride.
    const uint32_t usa_at = base::load_le16(&r[file_record::usa_offset]);
    // The count includes the sequence number itself, followed by one saved pair of bytes per
    // stride. A 1024-byte record with a count of 3 has strides of 512 and is patched at 510 and
    // 1022.
    const uint32_t usa_count = base::load_le16(&r[file_record::usa_count]);
    if (usa_count < 2 || usa_at + uint64_t(usa_count) * 2 > record_size) return std::nullopt;
    const uint64_t stride = record_size / (usa_count - 1);
    if (stride < 2) return std::nullopt;
    for (uint32_t i = 1; i < usa_count; ++i) {
        uint8_t* end = &r[i * stride - 2];
        // Each stride must end in the sequence number; a mismatch means the record was not written
        // completely.
        if (std::memcmp(end, &r[usa_at], 2) != 0) return std::nullopt;
        std::memcpy(end, &r[usa_at + i * 2], 2);
    }
    bit_counter bits{clusters};
    namespace attr = attribute_header;
    uint64_t at = base::load_le16(&r[file_record::first_attribute_offset]);
    while (at + attr::shortest <= record_size) {
        const uint8_t* a = &r[at];
        const uint32_t type = base::load_le32(a + attr::type);
        const uint32_t len = base::load_le32(a + attr::length);
        // The least length makes every step move forward, and the end check keeps the attribute
        // inside the record.
        if (type == attribute_end || len < attr::shortest || at + len > record_size) break;
        // A named $DATA is another stream of the file, not the bitmap.
        if (type != data_attribute || a[attr::name_length] != 0) {
            at += len;
            continue;
        }
        if (a[attr::non_resident] == 0) {
            const uint32_t size = base::load_le32(a + attr::value_length);
            const uint32_t off = base::load_le16(a + attr::value_offset);
            if (uint64_t(off) + size > len || size > bitmap_bytes) return std::nullopt;
            bits.add(a + off, size);
        } else {
            if (len < attr::non_resident_size || base::load_le64(a + attr::data_size) > bitmap_bytes)
                return std::nullopt;
            uint64_t p = base::load_le16(a + attr::mapping_pairs_offset);
            int64_t lcn = 0;
            std::vector<uint8_t> piece(chunk);
            while (p < len && a[p] != 0 && !bits.done()) {
                // The low half of the header byte gives the size of the run length, the high half
                // that of the offset. Bytes 21 18 34 56 (hex) mean 24 clusters starting 0x5634
                // clusters after the previous start.
                const uint32_t len_bytes = a[p] & 0xF;
                const uint32_t off_bytes = a[p] >> 4;
                if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8 || p + 1 + len_bytes + off_bytes > len)
                    return std::nullopt;
                uint64_t run = 0;
                for (uint32_t k = 0; k < len_bytes; ++k) run |= uint64_t(a[p + 1 + k]) << (8 * k);
                int64_t delta = 0;
                for (uint32_t k = 0; k < off_bytes; ++k)
                    delta |= int64_t(uint64_t(a[p + 1 + len_bytes + k]) << (8 * k));
                // The offset is signed, and its last byte holds the sign: a single 0xF0 becomes
                // -16. Eight bytes already fill the value, and a shift by 64 would be undefined.
                if (off_bytes > 0 && off_bytes < 8 && (a[p + len_bytes + off_bytes] & 0x80))
                    delta |= int64_t(~uint64_t(0) << (8 * off_bytes));
                p += 1 + len_bytes + off_bytes;
                // Checked before run is multiplied by the cluster size.
                if (run > clusters) return std::nullopt;
                if (off_bytes == 0) {  // sparse: all clear
                    bits.add_clear(run * cluster_bytes);
                    continue;
                }
                // Each offset counts from the start of the previous run that has one: +100 and
                // then -16 lead to cluster 84. Sparse runs leave lcn unchanged.
                lcn += delta;
                if (lcn < 0 || uint64_t(lcn) > clusters || run > clusters - uint64_t(lcn)) return std::nullopt;
                const uint64_t start = uint64_t(lcn) * cluster_bytes;
                // The runs may hold more bytes than the bitmap needs, so reading stops as soon as
                // the counter is done.
                for (uint64_t done = 0; done < run * cluster_bytes && !bits.done();) {
                    const size_t n = size_t(std::min<uint64_t>(run * cluster_bytes - done, piece.size()));
                    if (!v.get(start + done, piece.data(), n)) return std::nullopt;
                    bits.add(piece.data(), n);
                    done += n;
                }
            }
        }
        break;
    }
    // Also reached with nothing counted when the record has no unnamed $DATA.
    if (!bits.done()) return std::nullopt;
    return used_from_free(v.length, clusters - bits.set, cluster_bytes);
}

}  // namespace

std::optional<uint64_t> used_bytes_of_volume(const volume_reader& read, uint64_t length) {
    const volume v{read, length};
    // The search for the boot sector reads through the same bounds check; a refused or short read
    // is reported to it as -1.
    const boot_sector_at boot = locate_boot_sector(
        [&](uint64_t off, void* buf, size_t n) -> int64_t { return v.get(off, buf, n) ? int64_t(n) : -1; });
    // BitLocker encrypts the volume's contents, so its tables cannot be counted from the raw
    // bytes.
    if (boot.kind == 0 || boot.bitlocker) return std::nullopt;
    uint8_t sector[512];
    if (!v.get(boot.offset, sector, sizeof sector)) return std::nullopt;
    if (boot.kind == kind_ntfs) return ntfs_used(v, sector);
    if (boot.kind == kind_exfat) return exfat_used(v, sector);
    // Every remaining kind is handled as FAT; fat_used works out the width itself.
    return fat_used(v, sector);
}

}  // namespace os
