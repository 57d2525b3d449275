// The backing of a mounted file system: its block device, its mount source,
// its FUSE driver's open files.
#include "platform/os/mount_backing.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>

#include "platform/os/drive_table.h"
#include "platform/os/fuse_daemons.h"

namespace os {
namespace {

bool is_fuse(const std::string& fstype) {
    return fstype == "fuse" || fstype == "fuseblk" || fstype.rfind("fuse.", 0) == 0;
}

}  // namespace

std::vector<file_identity> mount_backings(dev_t device) {
    std::vector<file_identity> out;
    char node[64];
    std::snprintf(node, sizeof node, "/sys/dev/block/%u:%u", major(device), minor(device));
    std::error_code ec;
    if (std::filesystem::exists(node, ec)) {
        file_identity self;
        self.known = self.block = true;
        self.rdev = device;
        out.push_back(self);
    }
    bool fuse = false;
    for (const auto& m : current_mounts()) {
        if (makedev(m.major, m.minor) != device) continue;
        fuse = fuse || is_fuse(m.fstype);
        // Only an absolute source names something; "fusefat" or "tmpfs" name the driver.
        if (!m.source.empty() && m.source[0] == '/') {
            const file_identity source = identity_of_path(m.source);
            if (source.known) out.push_back(source);
        }
    }
    if (fuse) {
        const std::vector<file_identity> held = fuse_daemon_files(device);
        out.insert(out.end(), held.begin(), held.end());
    }
    return out;
}

}  // namespace os
