// The drive table: letters, devices, mount points, labels, free space.
#include "platform/os/drive_table.h"
#include "platform/base/positioned_read.h"
#include "platform/os/disk_access.h"
#include "platform/os/disk_images.h"
#include "platform/os/disk_probes.h"
#include "platform/os/sysfs_text.h"
#include "platform/os/volume_usage.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

namespace os {
namespace {

std::string canonical_or_same(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    return ec ? p : c.string();
}

// mountinfo escapes blanks and backslashes as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out.push_back(char(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

struct kernel_part {
    std::string device;  // /dev/sda1
    unsigned major = 0, minor = 0;
};

// The kernel's partition device of a disk at a byte offset, if any.
kernel_part kernel_partition(const std::string& sys_name, uint64_t offset, bool whole) {
    kernel_part kp;
    if (sys_name.empty()) return kp;
    std::string sys = "/sys/block/" + sys_name;
    auto set_dev = [&](const std::string& dir, const std::string& name) {
        std::string dev = read_text(dir + "/dev");
        if (sscanf(dev.c_str(), "%u:%u", &kp.major, &kp.minor) == 2) kp.device = "/dev/" + name;
    };
    if (whole) {
        set_dev(sys, sys_name);
        return kp;
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sys, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind(sys_name, 0) != 0) continue;
        std::string start = read_text(e.path().string() + "/start");
        if (!start.empty() && std::stoull(start) * 512 == offset) {
            set_dev(e.path().string(), name);
            break;
        }
    }
    return kp;
}

bool holds_root(const std::vector<mount_entry>& mounts, const kernel_part& kp) {
    for (const auto& m : mounts)
        if (m.mount_point == "/" && m.major == kp.major && m.minor == kp.minor && kp.major) return true;
    return false;
}

}  // namespace

std::string drive_letter(std::size_t n) {
    if (n < 24) return std::string(1, char('C' + n));
    n -= 24;
    return std::string(1, char('A' + (n / 26) % 26)) + char('A' + n % 26);
}

std::vector<mount_entry> parse_mountinfo(const std::string& text) {
    std::vector<mount_entry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, devno, root, mnt;
        if (!(ls >> id >> parent >> devno >> root >> mnt)) continue;
        mount_entry m;
        if (sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
        m.mount_point = unescape(mnt);
        std::string tok;
        while (ls >> tok && tok != "-") {
        }
        ls >> m.fstype >> m.source;
        m.source = unescape(m.source);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<mount_entry> current_mounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_mountinfo(ss.str());
}

std::string find_mount_point(const std::string& disk_path, const std::string& part_device, uint64_t offset,
                             uint64_t length) {
    auto mounts = current_mounts();
    // Devices that carry this byte range: the kernel's partition device, and
    // loop devices over the image file at that offset (or over the whole image,
    // with their own partition devices).
    std::vector<std::string> devices;
    if (!part_device.empty()) devices.push_back(part_device);
    std::string disk_real = canonical_or_same(disk_path);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/block", ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("loop", 0) != 0) continue;
        std::string back = read_text(e.path().string() + "/loop/backing_file");
        if (back.empty() || canonical_or_same(back) != disk_real) continue;
        uint64_t loff = std::strtoull(read_text(e.path().string() + "/loop/offset").c_str(), nullptr, 10);
        if (loff == offset) devices.push_back("/dev/" + n);
        auto kp = kernel_partition(n, offset - loff, false);
        if (offset > loff && !kp.device.empty()) devices.push_back(kp.device);
    }
    if (offset == 0) devices.push_back(disk_real);  // FUSE drivers mount image files directly
    (void)length;
    struct stat st {};
    for (const auto& dev : devices) {
        std::string real = canonical_or_same(dev);
        bool have_rdev = stat(real.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
        for (const auto& m : mounts) {
            if (have_rdev && m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev)) return m.mount_point;
            if (!m.source.empty() && m.source[0] == '/' && canonical_or_same(m.source) == real) return m.mount_point;
        }
    }
    return {};
}

namespace {

std::string probe_label_now(const std::string& path, uint64_t offset, uint64_t length) {
    std::string label;
    int fd = open_disk_read_only(path);
    if (fd < 0) return label;
    // libblkid seeks and reads; an inherited descriptor shares its offset.
    std::lock_guard offset_lock(disk_offset_mutex(path));
    blkid_probe pr = blkid_new_probe();
    if (pr && blkid_probe_set_device(pr, fd, blkid_loff_t(offset), blkid_loff_t(length)) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
        if (blkid_do_safeprobe(pr) == 0) {
            // FAT keeps its label in a root-folder entry, and Windows falls back
            // to the boot sector's copy when that entry is missing; "NO NAME" is
            // what formatters write there for no label at all.
            for (const char* name : {"LABEL", "LABEL_FATBOOT"}) {
                const char* v = nullptr;
                if (blkid_probe_lookup_value(pr, name, &v, nullptr) != 0 || !v) continue;
                std::string text = v;
                while (!text.empty() && text.back() == ' ') text.pop_back();
                if (text.empty() || text == "NO NAME") continue;
                label = text;
                break;
            }
        }
    }
    if (pr) blkid_free_probe(pr);
    ::close(fd);
    return label;
}

// Labels of volumes on disks read through a grant, by disk identity and
// range: a relisting does not reopen an unchanged disk.
std::mutex granted_labels_mu;  // guards granted_labels
auto& granted_labels = *new std::map<std::tuple<std::string, std::string, uint64_t, uint64_t>, std::string>;

}  // namespace

std::string probe_label(const std::string& path, uint64_t offset, uint64_t length) {
    if (!disk_needs_grant(path)) return probe_label_now(path, offset, length);
    const auto key = std::make_tuple(path, disk_identity(path), offset, length);
    {
        std::lock_guard lock(granted_labels_mu);
        auto it = granted_labels.find(key);
        if (it != granted_labels.end()) return it->second;
    }
    std::string label = probe_label_now(path, offset, length);
    std::lock_guard lock(granted_labels_mu);
    if (!std::get<1>(key).empty() && disk_access_of(path).granted) granted_labels[key] = label;
    return label;
}

uint64_t free_space(const std::string& mount_point) {
    if (mount_point.empty()) return 0;
    struct statvfs sv {};
    if (statvfs(mount_point.c_str(), &sv) != 0) return 0;
    return uint64_t(sv.f_bavail) * sv.f_frsize;
}

namespace {

// The used space of an unmounted volume reads its allocation tables: once
// per volume, kept by what the disk is (device number and disk_identity, or
// file, size and change time) and its range, and forgotten once the volume
// is seen mounted.
using usage_key = std::tuple<dev_t, ino_t, dev_t, int64_t, int64_t, int64_t, uint64_t, uint64_t, std::string>;
std::mutex usage_mutex;  // guards usage_cache
std::map<usage_key, std::optional<uint64_t>> usage_cache;

bool usage_key_of(const std::string& disk_path, uint64_t offset, uint64_t length, usage_key& key) {
    struct stat st {};
    if (::stat(disk_path.c_str(), &st) != 0) return false;
    const bool block = S_ISBLK(st.st_mode);
    key = usage_key{block ? 0 : st.st_dev,
                    block ? 0 : st.st_ino,
                    block ? st.st_rdev : 0,
                    block ? 0 : int64_t(st.st_size),
                    block ? 0 : int64_t(st.st_mtim.tv_sec),
                    block ? 0 : int64_t(st.st_mtim.tv_nsec),
                    offset,
                    length,
                    block ? disk_identity(disk_path) : std::string()};
    return true;
}

std::optional<uint64_t> read_used_bytes(const std::string& disk_path, uint64_t offset, uint64_t length) {
    int fd = open_disk_read_only(disk_path);
    if (fd < 0) return std::nullopt;
    const auto used = used_bytes_of_volume(
        [&](uint64_t off, void* buf, size_t n) -> int64_t {
            return int64_t(base::positioned_read(fd, buf, n, offset + off).bytes);
        },
        length);
    ::close(fd);
    return used;
}

std::optional<uint64_t> unmounted_used_bytes(const std::string& disk_path, uint64_t offset, uint64_t length) {
    usage_key key;
    if (!usage_key_of(disk_path, offset, length, key)) return std::nullopt;
    {
        std::lock_guard lock(usage_mutex);
        auto it = usage_cache.find(key);
        if (it != usage_cache.end()) return it->second;
    }
    const auto used = read_used_bytes(disk_path, offset, length);
    std::lock_guard lock(usage_mutex);
    usage_cache[key] = used;
    return used;
}

void forget_used_bytes(const std::string& disk_path, uint64_t offset, uint64_t length) {
    usage_key key;
    if (!usage_key_of(disk_path, offset, length, key)) return;
    std::lock_guard lock(usage_mutex);
    usage_cache.erase(key);
}

}  // namespace

namespace {

// The lettered volumes of one disk, letters not yet given: everything here
// reads the disk, so it runs as one probe of it.
std::vector<drive> volumes_of(const disk_info& d, int disk_index, const std::vector<mount_entry>& mounts) {
    std::vector<drive> out;
    for (const auto& p : read_partitions(d.device_path, d.size)) {
        if (p.container || (p.kind == 0 && !p.bitlocker)) continue;
        drive dr;
        dr.disk_index = disk_index;
        dr.disk_path = d.device_path;
        dr.offset = p.start;
        dr.length = p.length;
        dr.kind = p.kind ? p.kind : 34;
        dr.bitlocker = p.bitlocker;
        kernel_part kp = kernel_partition(d.sys_name, p.start, p.whole);
        dr.part_device = kp.device;
        dr.mount_point = find_mount_point(d.device_path, kp.device, p.start, p.length);
        dr.label = dr.bitlocker ? "BitLocker" : probe_label(d.device_path, p.start, p.length);
        dr.drive_type = d.cdrom ? 5 : d.removable ? 2 : holds_root(mounts, kp) ? 10 : 3;
        if (dr.bitlocker) {
            // Unlocked when a device-mapper holder sits over the partition.
            bool held = false;
            if (!kp.device.empty()) {
                std::string holders = "/sys/class/block/" + kp.device.substr(5) + "/holders";
                std::error_code ec;
                held = std::filesystem::exists(holders, ec) && !std::filesystem::is_empty(holders, ec);
            }
            dr.locked = !held;
        }
        out.push_back(std::move(dr));
    }
    return out;
}

}  // namespace

std::vector<drive> build_drive_table(const std::vector<disk_info>& disks) {
    const auto mounts = current_mounts();
    // A disk that did not open in time, or may not be read, is not read here.
    std::vector<std::string> paths;
    std::vector<disk_info> answering;
    std::vector<int> indexes;
    for (size_t di = 0; di < disks.size(); ++di) {
        if (!disks[di].responding || disks[di].refused != disk_refusal::none) continue;
        paths.push_back(disks[di].device_path);
        answering.push_back(disks[di]);
        indexes.push_back(int(di));
    }
    // One kind per disk as it was listed: a probe of the same disk by another
    // list at the same time is shared only when it reads the same.
    std::vector<std::string> kinds;
    for (size_t i = 0; i < answering.size(); ++i) {
        const auto& d = answering[i];
        kinds.push_back("volumes:" + std::to_string(d.size) + ":" + std::to_string(indexes[i]) + ":" +
                        std::to_string(d.removable) + std::to_string(d.cdrom) + ":" + d.sys_name);
    }
    const auto found = probe_disks<std::vector<drive>>(
        paths, kinds, [answering, indexes, mounts](size_t i) { return volumes_of(answering[i], indexes[i], mounts); });
    std::vector<drive> out;
    for (const auto& vols : found) {
        if (!vols) continue;
        for (const auto& v : *vols) {
            out.push_back(v);
            out.back().letter = drive_letter(out.size() - 1);
        }
    }
    // Free space asks the mounted file system, which may hang (a FUSE
    // daemon that stopped answering): each mount point has its own bound.
    std::vector<std::string> mount_points;
    std::vector<size_t> mounted;
    for (size_t i = 0; i < out.size(); ++i)
        if (!out[i].mount_point.empty()) {
            mount_points.push_back(out[i].mount_point);
            mounted.push_back(i);
        }
    const auto free = probe_disks<uint64_t>(mount_points, "free space",
                                            [mount_points](size_t i) { return free_space(mount_points[i]); });
    for (size_t i = 0; i < mounted.size(); ++i) out[mounted[i]].free_bytes = free[i] ? *free[i] : 0;
    return out;
}

namespace {
std::mutex table_mu;  // guards table, table_built and table_time
auto& table = *new std::vector<drive>;
bool table_built = false;
std::chrono::steady_clock::time_point table_time;
}  // namespace

std::vector<drive> refresh_drive_table(const std::vector<std::string>& images) {
    auto fresh = build_drive_table(list_disks(images));
    // The program's own table (not the engines' copies) shows used space.
    std::vector<std::string> paths;
    std::vector<drive*> unmounted;
    for (auto& dr : fresh) {
        if (!dr.mount_point.empty()) {
            forget_used_bytes(dr.disk_path, dr.offset, dr.length);
        } else if (!dr.bitlocker) {
            paths.push_back(dr.disk_path);
            unmounted.push_back(&dr);
        }
    }
    std::vector<std::string> kinds;
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> ranges;
    for (const drive* dr : unmounted) {
        kinds.push_back("used space:" + std::to_string(dr->offset) + ":" + std::to_string(dr->length));
        ranges.emplace_back(dr->disk_path, dr->offset, dr->length);
    }
    // A volume whose disk does not answer in time shows no used space.
    const auto used = probe_disks<std::optional<uint64_t>>(paths, kinds, [ranges](size_t i) {
        return unmounted_used_bytes(std::get<0>(ranges[i]), std::get<1>(ranges[i]), std::get<2>(ranges[i]));
    });
    for (size_t i = 0; i < unmounted.size(); ++i)
        if (used[i]) unmounted[i]->unmounted_used = *used[i];
    std::lock_guard lock(table_mu);
    table = fresh;
    table_built = true;
    table_time = std::chrono::steady_clock::now();
    return fresh;
}

std::vector<drive> drive_table(const std::vector<std::string>& images) {
    {
        // Mounts come and go: a table older than a second is built again.
        std::lock_guard lock(table_mu);
        if (table_built && std::chrono::steady_clock::now() - table_time < std::chrono::seconds(1)) return table;
    }
    return refresh_drive_table(images);
}

std::vector<drive> drive_table() { return drive_table(disk_images()); }

std::string resolve_drive_path(const std::vector<drive>& tbl, const std::string& path) {
    size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2) return {};
    std::string letter;
    for (size_t i = 0; i < colon; ++i) letter += char(std::toupper(static_cast<unsigned char>(path[i])));
    for (const auto& d : tbl) {
        if (d.letter != letter) continue;
        if (d.mount_point.empty()) return {};
        std::string rest = path.substr(colon + 1);
        for (auto& c : rest)
            if (c == '\\') c = '/';
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (rest.empty()) return d.mount_point;
        return d.mount_point == "/" ? "/" + rest : d.mount_point + "/" + rest;
    }
    return {};
}

std::string drive_of_path(const std::vector<drive>& tbl, const std::string& native_path) {
    struct stat st {};
    if (stat(native_path.c_str(), &st) != 0) return {};
    for (const auto& d : tbl) {
        struct stat mst {};
        if (!d.mount_point.empty() && stat(d.mount_point.c_str(), &mst) == 0 && mst.st_dev == st.st_dev)
            return d.letter;
    }
    return {};
}

}  // namespace os
