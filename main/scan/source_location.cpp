#include "main/scan/source_location.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/disk_images.h"
#include "platform/os/sysfs_text.h"

namespace {

std::string block_sys(dev_t rdev) {
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// The /dev node the kernel names for a device number; empty when unknown.
std::string device_node(dev_t rdev) {
    const std::string uevent = block_sys(rdev) + "/uevent";
    // DEVNAME is not the first line: read the whole small file.
    FILE* f = std::fopen(uevent.c_str(), "re");
    if (!f) return {};
    char line[256];
    std::string name;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "DEVNAME=", 8) == 0) {
            name = line + 8;
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        }
    std::fclose(f);
    // Names are the kernel's, yet never let one climb out of /dev.
    if (name.empty() || name.find("..") != std::string::npos) return {};
    return "/dev/" + name;
}

bool is_source(const source_identity& id, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        if (st.st_rdev != id.disk.rdev) return false;
        // Another medium in the same device is another source.
        if (id.disk.seq == 0) return true;
        return std::strtoull(os::read_text(block_sys(st.st_rdev) + "/diskseq").c_str(), nullptr, 10) == id.disk.seq;
    }
    return S_ISREG(st.st_mode) && id.disk.rdev == 0 && st.st_dev == id.disk.dev && st.st_ino == id.disk.ino;
}

}  // namespace

bool locate_source(const source_identity& id, const char* device_path, source_location& out) {
    std::vector<std::string> candidates;
    // "\\.\F:" names a drive letter, whose disk moves when devices come and go.
    if (device_path && *device_path && std::strncmp(device_path, "\\\\.\\", 4) != 0) candidates.push_back(device_path);
    if (id.disk.rdev != 0) candidates.push_back(device_node(static_cast<dev_t>(id.disk.rdev)));
    else
        for (auto& image : os::disk_images()) candidates.push_back(std::move(image));
    for (const auto& path : candidates)
        if (is_source(id, path)) {
            out = source_location{path, id.start, id.length};
            return true;
        }
    return false;
}
