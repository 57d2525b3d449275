// Disk listing, partition tables through libblkid, boot-sector kinds.
#include "platform/os/disks.h"
#include "platform/os/sysfs_text.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace os {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

uint64_t device_size(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        return 0;
    }
    return S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

bool is_bitlocker_boot_sector(const uint8_t* data, size_t len) {
    return len >= 11 && std::memcmp(data + 3, "-FVE-FS-", 8) == 0;
}

int fs_kind_from_boot_sector(const uint8_t* d, size_t len) {
    if (len < 512) return 0;
    if (std::memcmp(d + 3, "NTFS    ", 8) == 0) {
        uint32_t bps = le16(d + 11);
        return (bps >= 256 && bps <= 4096 && power_of_two(bps)) ? 34 : 0;
    }
    if (std::memcmp(d + 3, "EXFAT   ", 8) == 0) {
        // BytesPerSectorShift 9..12, SectorsPerClusterShift so that clusters <= 32 MiB.
        return (d[108] >= 9 && d[108] <= 12 && d[108] + d[109] <= 25) ? 5 : 0;
    }
    // FAT: BPB sanity, then the cluster count decides the width (as the FAT definition has it).
    if (!(d[0] == 0xEB || d[0] == 0xE9)) return 0;
    if (d[510] != 0x55 || d[511] != 0xAA) return 0;
    uint32_t bps = le16(d + 11), spc = d[13], reserved = le16(d + 14), nfats = d[16];
    uint32_t root_entries = le16(d + 17);
    uint32_t total = le16(d + 19) ? le16(d + 19) : le32(d + 32);
    uint32_t fatsz = le16(d + 22) ? le16(d + 22) : le32(d + 36);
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

std::vector<std::string> images_from_cmdline() {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        if (arg.rfind("--image=", 0) == 0 && arg.size() > 8) out.push_back(arg.substr(8));
    return out;
}

std::vector<disk_info> list_disks(const std::vector<std::string>& images) {
    std::vector<disk_info> out;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/block", ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        if (n.rfind("ram", 0) == 0 || n.rfind("zram", 0) == 0) continue;
        std::string sys = "/sys/block/" + n;
        if (n.rfind("loop", 0) == 0 && read_text(sys + "/loop/backing_file").empty()) continue;
        disk_info d;
        d.sys_name = n;
        d.device_path = "/dev/" + n;
        int fd = ::open(d.device_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        d.size = device_size(fd);
        ::close(fd);
        d.cdrom = n.rfind("sr", 0) == 0;
        std::string dev_link = std::filesystem::canonical(sys, ec).string();
        d.removable = read_text(sys + "/removable") == "1" || dev_link.find("/usb") != std::string::npos;
        std::string model = read_text(sys + "/device/model");
        if (n.rfind("loop", 0) == 0) model = read_text(sys + "/loop/backing_file");
        d.name = model.empty() ? n : model;
        out.push_back(std::move(d));
    }
    for (const auto& path : images) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        disk_info d;
        d.device_path = path;
        d.size = device_size(fd);
        ::close(fd);
        d.image = true;
        d.name = std::filesystem::path(path).filename().string();
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

int kind_at(int fd, uint64_t offset, bool* bitlocker) {
    uint8_t sector[4096];
    ssize_t n = pread(fd, sector, sizeof sector, off_t(offset));
    if (n < 512) return 0;
    if (bitlocker) *bitlocker = is_bitlocker_boot_sector(sector, size_t(n));
    int kind = fs_kind_from_boot_sector(sector, size_t(n));
    if (kind == 5 || kind == 0) {
        // exFAT keeps a backup boot region at sector 12 (Windows may use it).
        if (kind == 0 && pread(fd, sector, 512, off_t(offset + 12 * 512)) == 512 &&
            std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
            kind = fs_kind_from_boot_sector(sector, 512);
    }
    return kind;
}

bool is_container_type(const char* type) {
    if (!type) return false;
    unsigned long t = std::strtoul(type, nullptr, 16);
    return t == 0x05 || t == 0x0f || t == 0x85;
}

}  // namespace

std::vector<partition_info> read_partitions(const std::string& path, uint64_t disk_size) {
    std::vector<partition_info> out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    if (disk_size == 0) disk_size = device_size(fd);
    blkid_probe pr = blkid_new_probe();
    bool have_table = false;
    if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
        blkid_probe_enable_superblocks(pr, 0);
        blkid_partlist ls = nullptr;
        // blkid_probe_get_partitions does not need a full probe run first.
        ls = blkid_probe_get_partitions(pr);
        blkid_parttable root = ls ? blkid_partlist_get_table(ls) : nullptr;
        int n = ls ? blkid_partlist_numof_partitions(ls) : 0;
        if (root && n > 0) {
            have_table = true;
            for (int i = 0; i < n; ++i) {
                blkid_partition p = blkid_partlist_get_partition(ls, i);
                if (!p) continue;
                partition_info info;
                info.number = blkid_partition_get_partno(p);
                int64_t start = blkid_partition_get_start(p), size = blkid_partition_get_size(p);
                if (start < 0 || size < 0) continue;
                info.start = uint64_t(start) * 512;
                info.length = uint64_t(size) * 512;
                info.container = blkid_partition_is_extended(p) ||
                                 is_container_type(blkid_partition_get_type_string(p));
                if (!info.container && info.start < disk_size)
                    info.kind = kind_at(fd, info.start, &info.bitlocker);
                out.push_back(info);
            }
        }
    }
    if (pr) blkid_free_probe(pr);
    if (!have_table) {
        partition_info info;
        info.whole = true;
        info.length = disk_size;
        info.kind = kind_at(fd, 0, &info.bitlocker);
        if (info.kind || info.bitlocker) out.push_back(info);
    }
    ::close(fd);
    return out;
}

}  // namespace os
