// Disk listing and partition tables through libblkid.
#include "platform/os/disks.h"
#include "platform/base/byte_reader.h"
#include "platform/base/positioned_read.h"
#include "platform/os/disk_access.h"
#include "platform/os/disk_probes.h"
#include "platform/os/sysfs_text.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace os {

uint64_t device_size(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        return 0;
    }
    return S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
}

namespace {

// Kernel names of the machine's disks as the list shows them, in name order.
std::vector<std::string> machine_disk_names() {
    std::vector<std::string> names, out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/block", ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        if (n.rfind("ram", 0) == 0 || n.rfind("zram", 0) == 0) continue;
        if (n.rfind("loop", 0) == 0 && read_text("/sys/block/" + n + "/loop/backing_file").empty()) continue;
        out.push_back(n);
    }
    return out;
}

}  // namespace

std::vector<std::string> machine_disk_paths() {
    std::vector<std::string> out;
    for (const auto& n : machine_disk_names()) out.push_back("/dev/" + n);
    return out;
}

namespace {

struct opened {
    bool readable = false;
    uint64_t size = 0;
    disk_refusal refused = disk_refusal::none;
    std::string reason;
};

uint64_t kernel_size(const std::string& sys_name) {
    return std::strtoull(read_text("/sys/block/" + sys_name + "/size").c_str(), nullptr, 10) * 512;
}

opened open_to_size(const std::string& path, const std::string& sys_name, bool image) {
    opened o;
    if (!image && disk_needs_grant(path)) {
        // Decided before: not opened again (the kernel knows the size).
        const disk_access_state state = disk_access_of(path);
        if (state.decided && state.granted) {
            o.readable = true;
            o.size = kernel_size(sys_name);
            return o;
        }
    }
    int fd = image ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : open_disk_read_only(path, true);
    if (fd < 0) {
        const int err = errno;
        if (image || (err != EACCES && err != EPERM)) return o;
        const disk_access_state state = disk_access_of(path);
        if (state.decided && !state.granted && state.why != disk_refusal::failed) {
            o.refused = state.why;
            o.reason = state.reason;
        } else if (!state.decided && disk_access_requests() != disk_requests::never) {
            o.refused = disk_refusal::not_asked;
            o.reason = "Access to " + path + " is asked for when the disk is read.";
        }
        return o;
    }
    o.readable = true;
    o.size = device_size(fd);
    ::close(fd);
    return o;
}

}  // namespace

std::vector<disk_info> list_disks(const std::vector<std::string>& images) {
    const std::vector<std::string> names = machine_disk_names();
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back("/dev/" + n);
    paths.insert(paths.end(), images.begin(), images.end());
    const auto probed = probe_disks<opened>(paths, "open", [paths, names](std::size_t i) {
        return open_to_size(paths[i], i < names.size() ? names[i] : std::string(), i >= names.size());
    });
    std::vector<disk_info> out;
    std::error_code ec;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        std::string sys = "/sys/block/" + n;
        disk_info d;
        d.sys_name = n;
        d.device_path = paths[i];
        if (probed[i] && !probed[i]->readable && probed[i]->refused == disk_refusal::none) continue;
        d.responding = probed[i] != nullptr;
        if (probed[i]) {
            d.refused = probed[i]->refused;
            d.refusal_reason = probed[i]->reason;
        }
        // The kernel's own count of 512-byte sectors, for a disk that does
        // not answer or may not be read: sysfs does not touch the device.
        d.size = d.responding && probed[i]->readable ? probed[i]->size : kernel_size(n);
        d.cdrom = n.rfind("sr", 0) == 0;
        std::string dev_link = std::filesystem::canonical(sys, ec).string();
        d.removable = read_text(sys + "/removable") == "1" || dev_link.find("/usb") != std::string::npos;
        std::string model = read_text(sys + "/device/model");
        if (n.rfind("loop", 0) == 0) model = read_text(sys + "/loop/backing_file");
        d.name = model.empty() ? n : model;
        out.push_back(std::move(d));
    }
    for (std::size_t i = names.size(); i < paths.size(); ++i) {
        if (probed[i] && !probed[i]->readable) continue;
        disk_info d;
        d.device_path = paths[i];
        d.responding = probed[i] != nullptr;
        d.size = d.responding ? probed[i]->size : 0;
        d.image = true;
        d.name = std::filesystem::path(paths[i]).filename().string();
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

// The boot sector of the volume at [offset, offset + length) of fd; reads
// stay inside that range.
boot_sector_at probe_volume(int fd, uint64_t offset, uint64_t length) {
    return locate_boot_sector(
        [&](uint64_t off, void* buf, size_t len) -> int64_t {
            if (off >= length || len > length - off) return -1;
            const base::read_outcome r = base::positioned_read(fd, buf, len, offset + off);
            return r.error && r.bytes == 0 ? -1 : int64_t(r.bytes);
        },
        length);
}

bool is_container_type(const char* type) {
    if (!type) return false;
    unsigned long t = std::strtoul(type, nullptr, 16);
    return t == 0x05 || t == 0x0f || t == 0x85;
}

// The partitions of the table blkid finds on fd; false when it finds none
// with partitions.
bool probe_table(int fd, std::vector<partition_info>& out, uint32_t* sector_size) {
    blkid_probe pr = blkid_new_probe();
    if (!pr) return false;
    bool have_table = false;
    if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        if (sector_size) *sector_size = blkid_probe_get_sectorsize(pr);
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
        blkid_probe_enable_superblocks(pr, 0);
        // blkid_probe_get_partitions does not need a full probe run first.
        blkid_partlist ls = blkid_probe_get_partitions(pr);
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
                info.container =
                    blkid_partition_is_extended(p) || is_container_type(blkid_partition_get_type_string(p));
                out.push_back(info);
            }
        }
    }
    blkid_free_probe(pr);
    return have_table;
}

namespace gpt_header {
constexpr size_t alternate_lba = 32;
constexpr size_t last_usable_lba = 48;
constexpr size_t partition_entry_lba = 72;
constexpr size_t number_of_partition_entries = 80;
constexpr size_t size_of_partition_entry = 84;
}  // namespace gpt_header

// blkid refuses a GPT header whose usable range passes the end of the disk,
// which every GPT disk cut short has. This gives it the disk as the header
// describes it: a sparse memory file of that length holding a copy of the
// disk's head up to the end of the entry array. -1 when the disk has no such
// header, is not shorter than it says, or keeps its entries elsewhere.
int gpt_described_view(int fd, uint64_t disk_size, uint32_t sector_size) {
    // Images read in 512-byte sectors; a memory file does too.
    if (sector_size != 512) return -1;
    uint8_t h[512];
    if (base::positioned_read(fd, h, sizeof h, sector_size).bytes != sizeof h) return -1;
    if (std::memcmp(h, "EFI PART", 8) != 0) return -1;
    const uint64_t last =
        std::max(base::load_le64(h + gpt_header::alternate_lba), base::load_le64(h + gpt_header::last_usable_lba));
    const uint64_t entries_lba = base::load_le64(h + gpt_header::partition_entry_lba);
    const uint32_t count = base::load_le32(h + gpt_header::number_of_partition_entries),
                   entry_size = base::load_le32(h + gpt_header::size_of_partition_entry);
    if (last >= (uint64_t(1) << 40) || entries_lba >= (uint64_t(1) << 20)) return -1;
    if (count > 65536 || entry_size > 4096) return -1;
    const uint64_t described = (last + 1) * sector_size;
    const uint64_t head = std::max<uint64_t>(entries_lba * sector_size + uint64_t(count) * entry_size, 2 * sector_size);
    if (described <= disk_size || head > disk_size || head > (uint64_t(64) << 20)) return -1;
    std::vector<uint8_t> bytes(head);
    if (base::positioned_read(fd, bytes.data(), head, 0).bytes != head) return -1;
    int view = memfd_create("gpt_view", MFD_CLOEXEC);
    if (view < 0) return -1;
    if (write(view, bytes.data(), head) != ssize_t(head) || ftruncate(view, off_t(described)) != 0) {
        ::close(view);
        return -1;
    }
    return view;
}

}  // namespace

namespace {

// Tables of disks read through a grant, by path: identity, size asked, table.
std::mutex granted_tables_mu;  // guards granted_tables
auto& granted_tables = *new std::map<std::string, std::tuple<std::string, uint64_t, std::vector<partition_info>>>;

std::vector<partition_info> read_partitions_now(const std::string& path, uint64_t disk_size);

}  // namespace

std::vector<partition_info> read_partitions(const std::string& path, uint64_t disk_size) {
    if (!disk_needs_grant(path)) return read_partitions_now(path, disk_size);
    const std::string identity = disk_identity(path);
    {
        std::lock_guard lock(granted_tables_mu);
        auto it = granted_tables.find(path);
        if (it != granted_tables.end() && !identity.empty() && std::get<0>(it->second) == identity &&
            std::get<1>(it->second) == disk_size)
            return std::get<2>(it->second);
    }
    auto out = read_partitions_now(path, disk_size);
    std::lock_guard lock(granted_tables_mu);
    if (!identity.empty() && disk_access_of(path).granted) granted_tables[path] = {identity, disk_size, out};
    return out;
}

namespace {

std::vector<partition_info> read_partitions_now(const std::string& path, uint64_t disk_size) {
    std::vector<partition_info> out;
    int fd = open_disk_read_only(path);
    if (fd < 0) return out;
    // libblkid seeks and reads; a disk service descriptor shares its offset.
    std::lock_guard offset_lock(disk_offset_mutex(path));
    if (disk_size == 0) disk_size = device_size(fd);
    uint32_t sector_size = 512;
    bool have_table = probe_table(fd, out, &sector_size);
    if (!have_table) {
        // A GPT disk cut short: its table read from a view as long as the
        // header says (blkid checks the header and entry CRCs as usual).
        int view = gpt_described_view(fd, disk_size, sector_size);
        if (view >= 0) {
            out.clear();
            have_table = probe_table(view, out, nullptr);
            ::close(view);
        }
    }
    for (auto& info : out) {
        if (info.start >= disk_size) continue;  // nothing of it is there
        // A partition cut short by the end of the disk (an image of a failing
        // disk, a copy that stopped) is listed with the length that is there:
        // reads stay inside the image, the file-system layer sees the image end
        // as the volume end (as for any partial image, the records that exist
        // are read and data past the end fails as a short read), and the range
        // checks of recovery compare against bytes that exist.
        info.length = std::min(info.length, disk_size - info.start);
        if (info.container) continue;
        boot_sector_at at = probe_volume(fd, info.start, info.length);
        info.kind = at.kind;
        info.bitlocker = at.bitlocker;
    }
    if (!have_table) {
        out.clear();
        partition_info info;
        info.whole = true;
        info.length = disk_size;
        boot_sector_at at = probe_volume(fd, 0, disk_size);
        info.kind = at.kind;
        info.bitlocker = at.bitlocker;
        if (info.kind || info.bitlocker) out.push_back(info);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<std::vector<partition_info>> probe_partitions(const std::string& path, uint64_t disk_size) {
    const auto probed = probe_disks<std::vector<partition_info>>(
        {path}, "partitions:" + std::to_string(disk_size),
        [path, disk_size](std::size_t) { return read_partitions(path, disk_size); });
    if (!probed[0]) return std::nullopt;
    return *probed[0];
}

}  // namespace os
