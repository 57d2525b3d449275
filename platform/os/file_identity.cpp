// Identities of files and devices, and the files under loop devices.
#include "platform/os/file_identity.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/os/disk_access.h"
#include "platform/os/sysfs_text.h"

namespace os {

file_identity identity_of_path(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return identity_of_stat(st);
}

file_identity identity_of_stat(const struct stat& st) {
    file_identity id;
    if (S_ISBLK(st.st_mode)) {
        id.known = id.block = true;
        id.rdev = st.st_rdev;
    } else if (S_ISREG(st.st_mode)) {
        id.known = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

bool same_file(const file_identity& a, const file_identity& b) {
    if (!a.known || !b.known || a.block != b.block) return false;
    return a.block ? a.rdev == b.rdev : a.dev == b.dev && a.ino == b.ino;
}

bool loop_backing_of(const std::string& sys_name, loop_backing& out) {
    if (sys_name.rfind("loop", 0) != 0 || sys_name.find('/') != std::string::npos) return false;
    // The kernel's own record names the file by device and inode, so a file
    // renamed or reached through another link since is still recognised.
    const int fd = open_disk_read_only("/dev/" + sys_name);
    if (fd >= 0) {
        struct loop_info64 info {};
        const int rc = ::ioctl(fd, LOOP_GET_STATUS64, &info);
        ::close(fd);
        if (rc == 0) {
            out.file = {};
            out.file.known = true;
            if (info.lo_rdevice != 0) {
                out.file.block = true;
                out.file.rdev = static_cast<dev_t>(info.lo_rdevice);
            } else {
                out.file.dev = static_cast<dev_t>(info.lo_device);
                out.file.ino = static_cast<ino_t>(info.lo_inode);
            }
            out.offset = info.lo_offset;
            return true;
        }
    }
    // Without access to the device node: the backing file's path as the kernel shows it.
    const std::string backing = read_text("/sys/block/" + sys_name + "/loop/backing_file");
    if (backing.empty()) return false;
    out.file = identity_of_path(backing);
    out.offset = std::strtoull(read_text("/sys/block/" + sys_name + "/loop/offset").c_str(), nullptr, 10);
    return out.file.known;
}

std::string loop_name_of(dev_t rdev) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(rdev), minor(rdev));
    std::error_code ec;
    const auto node = std::filesystem::canonical(link, ec);
    if (ec || !std::filesystem::exists(node / "loop", ec)) return {};
    return node.filename().string();
}

}  // namespace os
