/*
 * Reads the NTFS $LogFile stream from a block device or image file into one buffer. read_logfile
 * opens the volume, takes the geometry from the boot sector, loads MFT record 2, restores its
 * sector tails, decodes the run list of its $DATA attribute and copies the runs in order. Later
 * steps rely on bounds that earlier ones have checked, so the order matters. Offsets are relative
 * to the volume until read_at adds vol.offset. A failure at any step gives an empty buffer.
 */
#include "journal/core/volume_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "journal/core/ntfs_layouts.h"
#include "journal/core/value_texts.h"
#include "platform/base/positioned_read.h"
#include "platform/os/disk_access.h"

namespace zentrel {
namespace {

constexpr uint64_t max_cluster_size = uint64_t{2} << 20;
constexpr uint64_t max_mft_record_size = 64 * 1024;

// NTFS boot sector fields the journal's place is found from.
namespace boot_sector {
constexpr uint64_t bytes_per_sector = 0x0B;
constexpr uint64_t sectors_per_cluster = 0x0D;
constexpr uint64_t mft_lcn = 0x30;
constexpr uint64_t clusters_per_file_record = 0x40;
}  // namespace boot_sector

bool is_power_of_two(uint64_t v) { return v && !(v & (v - 1)); }

// Open failures in the words the tool has always used, by the matching
// Windows error code.
void report_open_failure(int err) {
    // Errors without a case below keep their errno value as the printed code.
    int code = err;
    const char* text = nullptr;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        code = 2;
        text = "文件未找到，检查设备路径!";
        break;
    case EACCES:
    case EPERM:
        code = 5;
        text = "权限拒绝，确保以管理员身份运行!";
        break;
    case EBUSY:
        code = 32;
        text = "共享冲突，确保没有其他程序占用该磁盘!";
        break;
    case EINVAL:
        code = 87;
        text = "无效的参数，检查设备路径是否正确!";
        break;
    default: break;
    }
    std::fprintf(stderr, "无法打开设备文件! 错误代码: %d\n", code);
    if (text) std::fprintf(stderr, "%s\n", text);
    else std::fprintf(stderr, "其他错误，错误代码: %d\n", code);
    std::fputs("无法打开设备文件!\n", stderr);
}

// Inside [0, limit)? Without computing offset + count.
bool fits(uint64_t offset, uint64_t count, uint64_t limit) { return offset <= limit && count <= limit - offset; }

// Bytes of the block device or file behind fd; -1 when unknown.
off_t descriptor_size(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    // fstat gives no usable size for a block device, so the kernel is asked for it.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? static_cast<off_t>(bytes) : -1;
    }
    return st.st_size;
}

}  // namespace

// A length of 0 means up to the end of the device or file. vol is written only on success, and the
// failure paths after the open close the descriptor themselves, so close_volume is due only after
// true.
bool open_volume(const std::string& path, uint64_t offset, uint64_t length, volume& vol) {
    // A disk the user may not open is read through the descriptor the
    // program inherited from the desktop's disk service.
    const int fd = os::open_disk_read_only(path);
    if (fd < 0) {
        report_open_failure(errno);
        return false;
    }
    if (length == 0) {
        // Asked, not sought: an inherited descriptor shares its file offset
        // with the program, which may be reading through it.
        const off_t end = descriptor_size(fd);
        if (end < 0 || static_cast<uint64_t>(end) <= offset) {
            std::fputs("无法设置文件指针!\n", stderr);
            close(fd);
            return false;
        }
        length = static_cast<uint64_t>(end) - offset;
    }
    // Keeps offset + length within a signed 64-bit file offset, so the sum in read_at can't
    // overflow. The subtraction is reached only once offset is known to be in range.
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset) {
        report_open_failure(EINVAL);
        close(fd);
        return false;
    }
    vol = volume{fd, offset, length};
    return true;
}

void close_volume(volume& vol) {
    if (vol.fd >= 0) close(vol.fd);
    // Makes a second call do nothing, where closing the same number again could hit a descriptor
    // opened since.
    vol.fd = -1;
}

bool read_at(const volume& vol, uint64_t offset, uint64_t count, uint8_t* out) {
    // Checked against the volume's own length, so an offset from a damaged structure can't reach
    // data beyond it.
    if (!fits(offset, count, vol.length)) {
        std::fputs("读取失败! 超出卷的范围\n", stderr);
        return false;
    }
    const base::read_outcome r = base::positioned_read(vol.fd, out, count, vol.offset + offset);
    if (r.bytes < count) {
        std::fprintf(stderr, "无法打开设备文件! 错误代码: %d\n读取失败!\n", r.error);
        return false;
    }
    return true;
}

bool read_boot_sector(byte_span boot, uint64_t volume_length, boot_geometry& g) {
    if (boot.size() < 512) return false;
    const uint64_t bps = field_at(boot, boot_sector::bytes_per_sector, 2);
    if (!is_power_of_two(bps) || bps < 256 || bps > 4096) return false;
    // Sectors per cluster above 0x80 is a power-of-two exponent (large clusters).
    const uint64_t spc_byte = field_at(boot, boot_sector::sectors_per_cluster, 1);
    uint64_t spc = spc_byte;
    // 0xF7 is 247, and 256 - 247 = 9 gives 2^9 = 512 sectors, or 256 KiB with 512-byte sectors.
    // The limit of 20 bounds the shift before the cluster size is checked.
    if (spc_byte > 0x80) {
        if (256 - spc_byte > 20) return false;
        spc = uint64_t{1} << (256 - spc_byte);
    }
    if (!is_power_of_two(spc)) return false;
    const uint64_t cluster = bps * spc;
    if (cluster > max_cluster_size) return false;
    const uint64_t mft_lcn = field_at(boot, boot_sector::mft_lcn, 8);
    uint64_t mft_offset = 0;
    if (__builtin_mul_overflow(mft_lcn, cluster, &mft_offset) || mft_offset >= volume_length) return false;
    // Record size: clusters when positive, 2^-n bytes when negative.
    const auto rec_field = static_cast<int8_t>(field_at(boot, boot_sector::clusters_per_file_record, 1));
    uint64_t record_size = 0;
    // 0xF6 reads as -10 and gives 1024 bytes. A zero field, or an exponent of 31 and up, leaves
    // record_size at 0, which the next check refuses.
    if (rec_field > 0) record_size = static_cast<uint64_t>(rec_field) * cluster;
    else if (rec_field < 0 && -rec_field < 31) record_size = uint64_t{1} << -rec_field;
    if (record_size < bps || record_size > max_mft_record_size || record_size % bps) return false;
    g = boot_geometry{bps, cluster, mft_offset, record_size};
    return true;
}

// NTFS overwrites the last two bytes of each sector with a check value and keeps the real ones in
// the update sequence array: entry 0 is the check value, entry k belongs to sector k. A 1024-byte
// record with 512-byte sectors needs 3 entries, for the tails at 510 and 1022.
bool apply_mft_fixup(std::span<uint8_t> record, uint64_t bps) {
    if (bps < 2 || record.size() < bps || record.size() % bps) return false;
    if (std::memcmp(record.data(), "FILE", 4) != 0) return false;
    const uint64_t sectors = record.size() / bps;
    const uint64_t usa_offset = field_at(record, multi_sector_header::usa_offset, 2);
    const uint64_t usa_count = field_at(record, multi_sector_header::usa_count, 2);
    if (usa_count < sectors + 1) return false;
    const byte_span usa = slice_bytes(record, usa_offset, 2 * (sectors + 1));
    if (usa.size() != 2 * (sectors + 1) || usa_offset % 2) return false;
    // The array lies in the first sector, before its tail, so patching tails
    // never overwrites entries still to be read.
    if (usa_offset + usa.size() > bps - 2) return false;
    // All tails are compared before the first is patched, so a record with a mismatch is refused
    // unchanged.
    for (uint64_t k = 1; k <= sectors; ++k) {
        uint8_t* tail = record.data() + k * bps - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) return false;
    }
    for (uint64_t k = 1; k <= sectors; ++k) {
        uint8_t* tail = record.data() + k * bps - 2;
        tail[0] = usa[2 * k];
        tail[1] = usa[2 * k + 1];
    }
    return true;
}

// The first non-resident $DATA attribute decides the result; a resident one is stepped over. After
// a false return loc may still hold some of the runs.
bool find_logfile_runs(byte_span record, const boot_geometry& g, uint64_t volume_length, journal_location& loc) {
    loc = journal_location{};
    uint64_t pos = field_at(record, file_record::first_attribute_offset, 2);
    while (pos < record.size() && record.size() - pos >= 16) {
        const uint64_t type = field_at(record, pos + attribute_header::type, 4);
        if (type == attribute_list_end) return false;
        const uint64_t length = field_at(record, pos + attribute_header::length, 4);
        // The minimum of 16 makes the walk advance, and the upper bound keeps both subspan and pos
        // inside the record.
        if (length < 16 || length > record.size() - pos || length % 8) return false;
        const byte_span attr = record.subspan(pos, length);
        if (type == data && field_at(attr, attribute_header::non_resident, 1) == 1) {
            const uint64_t runs_at = field_at(attr, attribute_header::mapping_pairs_offset, 2);
            const uint64_t data_size = field_at(attr, attribute_header::data_size, 8);
            if (runs_at < attribute_header::non_resident_header_size || runs_at >= attr.size()) return false;
            const byte_span runs = attr.subspan(runs_at);
            uint64_t at = 0;
            int64_t lcn = 0;
            while (at < runs.size() && runs[at] != 0) {
                // The low half of the header byte is the width of the run length, the high half
                // that of the offset. The bytes 31 40 00 00 0C mean 0x40 clusters, starting
                // 0x0C0000 clusters after the previous run's start.
                const uint64_t len_width = runs[at] & 0x0F;
                const uint64_t off_width = runs[at] >> 4;
                // A run without an offset is sparse: a journal has none.
                if (len_width == 0 || len_width > 8 || off_width == 0 || off_width > 8) return false;
                if (runs.size() - at - 1 < len_width + off_width) return false;
                uint64_t clusters = 0;
                for (uint64_t i = len_width; i-- > 0;) clusters = (clusters << 8) | runs[at + 1 + i];
                uint64_t delta = 0;
                for (uint64_t i = off_width; i-- > 0;) delta = (delta << 8) | runs[at + 1 + len_width + i];
                // The offset is signed: a one-byte F0 becomes -16. Width 8 already fills the
                // number, and a shift by 64 would be undefined.
                if (off_width < 8 && (delta >> (8 * off_width - 1)) & 1) delta |= ~uint64_t{0} << (8 * off_width);
                // Offsets add up from run to run. A run may lie before the previous one, but not
                // before cluster 0.
                if (__builtin_add_overflow(lcn, static_cast<int64_t>(delta), &lcn) || lcn < 0) return false;
                journal_run run;
                // loc.length never exceeds max_journal_length, so the subtraction below can't
                // wrap, and the same limit caps the buffer read_logfile allocates.
                if (__builtin_mul_overflow(static_cast<uint64_t>(lcn), g.cluster_size, &run.offset) ||
                    __builtin_mul_overflow(clusters, g.cluster_size, &run.length) || run.length == 0 ||
                    !fits(run.offset, run.length, volume_length) || run.length > max_journal_length - loc.length)
                    return false;
                loc.runs.push_back(run);
                loc.length += run.length;
                at += 1 + len_width + off_width;
            }
            if (loc.runs.empty()) return false;
            // Bytes past the stream's size are not journal.
            if (data_size && data_size < loc.length) {
                // Runs of 4096, 8192 and 4096 bytes with a data_size of 6000 become 4096, 1904 and
                // 0, and the empty one is dropped. A data_size of 0 leaves the runs whole.
                uint64_t keep = data_size;
                for (auto& run : loc.runs) {
                    run.length = keep < run.length ? keep : run.length;
                    keep -= run.length;
                }
                while (!loc.runs.empty() && loc.runs.back().length == 0) loc.runs.pop_back();
                loc.length = data_size;
            }
            return true;
        }
        pos += length;
    }
    return false;
}

bool locate_logfile(const volume& vol, journal_location& loc) {
    uint8_t boot[512];
    boot_geometry g;
    if (!read_at(vol, 0, sizeof boot, boot) || !read_boot_sector(byte_span(boot), vol.length, g)) return false;
    uint64_t record_offset = 0;
    // Record 2 of the MFT is $LogFile on NTFS: 2048 bytes past the MFT's start with 1024-byte
    // records.
    if (__builtin_mul_overflow(2, g.mft_record_size, &record_offset) ||
        __builtin_add_overflow(record_offset, g.mft_offset, &record_offset))
        return false;
    byte_vector record(g.mft_record_size);
    if (!read_at(vol, record_offset, record.size(), record.data())) return false;
    // Has to come before the attributes are read, as until then the last two bytes of each sector
    // are not the real data.
    if (!apply_mft_fixup(record, g.bytes_per_sector)) return false;
    return find_logfile_runs(record, g, vol.length, loc);
}

byte_vector read_logfile(const std::string& path, uint64_t offset, uint64_t length) {
    volume vol;
    if (!open_volume(path, offset, length, vol)) return {};
    journal_location loc;
    byte_vector image;
    if (locate_logfile(vol, loc)) {
        // loc.length equals the sum of the run lengths, also after trimming, so the reads below
        // fill the buffer exactly.
        image.resize(loc.length);
        uint64_t at = 0;
        for (const auto& run : loc.runs) {
            if (!read_at(vol, run.offset, run.length, image.data() + at)) {
                image.clear();
                break;
            }
            at += run.length;
        }
    }
    close_volume(vol);
    return image;
}

}  // namespace zentrel
