#include "main/recovery/recovery_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "main/disks/disk_engine.h"
#include "main/scan/found_sources.h"
#include "main/scan/source_location.h"
#include "platform/base/utf_convert.h"
#include "platform/os/drive_table.h"
#include "platform/os/file_identity.h"
#include "platform/os/mount_backing.h"
#include "platform/os/sysfs_text.h"

namespace {

// A file needs this much room beyond its size.
constexpr uint64_t space_margin = 0xA00000;
// Clash names tried before the file counts as not creatable.
constexpr unsigned long max_clash_number = 1000000;
// Temporary names: the final name cut to this, a dot before it and a random
// tag after it stay within a component's bytes.
constexpr std::size_t temporary_stem_bytes = max_component_bytes - 40;
constexpr int temporary_attempts = 100;

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

uint64_t read_number(const std::string& path) {
    const std::string text = os::read_text(path);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// A length of 0 reaches to the end of the disk.
bool ranges_meet(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
    const bool a_before_b_end = b_len == 0 || a < b + b_len;
    const bool b_before_a_end = a_len == 0 || b < a + a_len;
    return a_before_b_end && b_before_a_end;
}

// A source's bytes on one disk: the disk (a device or an image file) and
// the range read from it.
struct source_range {
    os::file_identity disk;
    uint64_t start = 0;
    uint64_t length = 0;
};

// The source itself and, when it is a loop device, the same bytes in the
// file or device under it.
std::vector<source_range> source_ranges(const std::string& disk_path, uint64_t start, uint64_t length) {
    std::vector<source_range> out;
    const os::file_identity disk = os::identity_of_path(disk_path);
    if (!disk.known) return out;
    out.push_back({disk, start, length});
    os::loop_backing under;
    if (disk.block && os::loop_backing_of(os::loop_name_of(disk.rdev), under))
        out.push_back({under.file, under.offset + start, length});
    return out;
}

// Whether the block device (a disk, a partition or a loop device over an
// image, or one of its partitions) carries bytes of the range.
bool block_device_meets(dev_t device, const source_range& r) {
    // A file system on the very device read from (a partition given as the disk).
    if (r.disk.block && r.disk.rdev == device) return true;
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
    const std::string node = real_path(link);
    if (node.empty()) return false;
    const std::filesystem::path dir(node);
    std::string whole = dir.filename();
    uint64_t at = 0;
    const uint64_t size = read_number(node + "/size") * 512;
    std::error_code ec;
    if (std::filesystem::exists(dir / "partition", ec)) {
        whole = dir.parent_path().filename();
        at = read_number(node + "/start") * 512;
    }
    unsigned whole_major = 0, whole_minor = 0;
    const std::string whole_dev = os::read_text("/sys/block/" + whole + "/dev");
    if (r.disk.block && std::sscanf(whole_dev.c_str(), "%u:%u", &whole_major, &whole_minor) == 2 &&
        makedev(whole_major, whole_minor) == r.disk.rdev)
        return ranges_meet(at, size, r.start, r.length);
    // A loop device over the disk, from its offset on.
    os::loop_backing under;
    if (os::loop_backing_of(whole, under) && os::same_file(under.file, r.disk))
        return ranges_meet(under.offset + at, size, r.start, r.length);
    return false;
}

// Makes and opens one folder below parent.
int open_below(int parent, const std::string& name, unique_fd& out) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    const int fd = ::openat(parent, name.c_str(), folder_flags);
    if (fd < 0) return errno;
    out = unique_fd(fd);
    return 0;
}

// Renames from to to in the folder unless to exists; errno, EEXIST when it does.
int move_without_replacing(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system refuses the flag (FUSE and some FAT drivers); a new
    // link fails on an existing name just the same.
    if (::linkat(folder, from, folder, to, 0) == 0) {
        ::unlinkat(folder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // No links either: look first. Only another writer racing for the very
    // same name in this folder could slip between the look and the rename.
    struct stat st {};
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

}  // namespace

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

unique_fd::~unique_fd() { close(); }

int unique_fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int unique_fd::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
}

opened_folder open_user_folder(const std::string& root) {
    opened_folder out;
    if (root.empty() || root.front() != '/') {
        out.error = EINVAL;
        return out;
    }
    // The user's own folder may be reached through links; nothing below it is.
    std::error_code made;
    std::filesystem::create_directories(root, made);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Why the folder could not be made (a read-only volume, no right to
        // write) says more than the open's "no such file".
        out.error = made ? made.value() : errno;
        return out;
    }
    out.fd = unique_fd(fd);
    return out;
}

opened_folder open_folder_below(int parent_fd, const std::string& name) {
    opened_folder out;
    int error = open_below(parent_fd, name, out.fd);
    struct stat st {};
    if (error && ::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        // A folder that is a file already (a deleted folder's own record
        // recovered before its files): its files go to a folder beside it.
        error = open_below(parent_fd, shorten_name(name, max_component_bytes - 1) + "$", out.fd);
    }
    out.error = error;
    return out;
}

opened_folder open_output_folder(const output_plan& plan) {
    opened_folder current = open_user_folder(plan.root);
    for (std::size_t i = 0; i < plan.folders.size() && !current.error; ++i)
        current = open_folder_below(current.fd.get(), plan.folders[i]);
    if (current.error) current.fd = unique_fd();
    return current;
}

created_file create_temporary_file(int folder_fd, const std::string& name) {
    created_file out;
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, ".%08x.partial", static_cast<unsigned>(random()));
        const std::string candidate = "." + shorten_name(name, temporary_stem_bytes) + tag;
        const int fd = ::openat(folder_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = unique_fd(fd);
            out.name = candidate;
            return out;
        }
        if (errno != EEXIST) {
            out.error = errno;
            return out;
        }
    }
    out.error = EEXIST;
    return out;
}

claimed_name claim_output_name(int folder_fd, const std::string& temp, const std::string& name, bool clash_names) {
    claimed_name out;
    const unsigned long last = clash_names ? max_clash_number : 0;
    for (unsigned long n = 0; n <= last; ++n) {
        const std::string candidate = n == 0 ? name : clash_name(name, n);
        const int error = move_without_replacing(folder_fd, temp.c_str(), candidate.c_str());
        if (error == 0) {
            out.name = candidate;
            return out;
        }
        if (error != EEXIST) {
            out.error = error;
            return out;
        }
    }
    out.error = EEXIST;
    return out;
}

uint64_t folder_free_bytes(int folder_fd) {
    struct statvfs st {};
    if (::fstatvfs(folder_fd, &st) != 0) return 0;
    const uint64_t blocks = st.f_bavail;
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
    return blocks * unit;
}

bool has_room_for(uint64_t free_bytes, uint64_t size) { return free_bytes > size && free_bytes - size > space_margin; }

bool folder_device(const std::string& folder, dev_t& device) {
    std::filesystem::path p(folder);
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return false;
}

bool device_within(dev_t device, const std::string& disk_path, uint64_t start, uint64_t length) {
    for (const source_range& r : source_ranges(disk_path, start, length))
        if (block_device_meets(device, r)) return true;
    return false;
}

bool output_on_disk_range(const std::string& folder, const std::string& disk_path, uint64_t start, uint64_t length) {
    dev_t device{};
    if (!folder_device(folder, device)) return false;
    const std::vector<source_range> sources = source_ranges(disk_path, start, length);
    if (sources.empty()) return false;
    for (const os::file_identity& b : os::mount_backings(device)) {
        for (const source_range& r : sources) {
            // A driver holding the image itself may read any part of it: the
            // range it serves is unknown, so the whole image counts.
            if (b.block ? block_device_meets(b.rdev, r) : os::same_file(b, r.disk)) return true;
        }
    }
    return false;
}

bool output_on_partition(const std::string& folder, const part_t& part) {
    dev_t device{};
    if (!folder_device(folder, device)) return false;
    struct stat st {};
    if (part.mounted && !part.mount_point.empty() && ::stat(part.mount_point.c_str(), &st) == 0 && st.st_dev == device)
        return true;
    if (!part.disk || !part.disk->device_path || !part.part) return false;
    const uint64_t start = part.part->start;
    const uint64_t length = part.part->length;
    const std::u16string letter = device_path_drive(part.disk->device_path);
    if (letter.empty()) return output_on_disk_range(folder, part.disk->device_path, start, length);
    // The file or device the volume reads, found by what it is; the drive
    // table below would list every disk to name it.
    source_identity id;
    source_location at;
    if (identity_of(part, id) && locate_source(id, part.disk->device_path, at))
        return output_on_disk_range(folder, at.path, at.first, at.length);
    // A volume device ("\\.\F:") reads a partition of a disk in the drive table.
    // Letters move when a device comes or goes: if the letter no longer fits,
    // every lettered partition of the volume's size and kind counts.
    const std::vector<os::drive> table = os::drive_table();
    const std::string l = base::utf16_to_utf8(letter);
    const auto fits = [&](const os::drive& d) { return d.length == part.disk->size && d.kind == part.part->kind; };
    const os::drive* named = nullptr;
    for (const os::drive& d : table)
        if (d.letter == l && fits(d)) named = &d;
    for (const os::drive& d : table) {
        if (named ? &d != named : !fits(d)) continue;
        if (output_on_disk_range(folder, d.disk_path, d.offset + start, length)) return true;
    }
    return false;
}

bool output_on_file_system_of(const std::string& folder, const std::string& native_file) {
    dev_t device{};
    struct stat st {};
    return folder_device(folder, device) && ::stat(native_file.c_str(), &st) == 0 && st.st_dev == device;
}
