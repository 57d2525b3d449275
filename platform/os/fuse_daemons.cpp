// FUSE driver processes, found through their /dev/fuse descriptors in /proc.
#include "platform/os/fuse_daemons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace os {
namespace {

namespace fs = std::filesystem;

struct fuse_driver {
    std::vector<unsigned long> connections;  // kernel connection ids of its /dev/fuse descriptors
    bool connection_told = false;            // the kernel named at least one
    std::vector<file_identity> files;
    std::vector<std::string> args;
    std::string cwd;
};

// The kernel's number of a device: major in the bits above 20.
unsigned long kernel_dev(dev_t d) { return (static_cast<unsigned long>(major(d)) << 20) | minor(d); }

dev_t fuse_device_number() {
    struct stat st {};
    if (::stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode)) return st.st_rdev;
    return makedev(10, 229);
}

std::vector<std::string> command_line(const std::string& proc) {
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    return out;
}

// The type and identity of what a /proc descriptor link reaches, from
// cached attributes: asking a stalled FUSE or network file system about one
// of its files would hang the caller.
bool cached_stat(const std::string& path, struct stat& st) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0) return false;
    st = {};
    st.st_mode = sx.stx_mode;
    st.st_ino = sx.stx_ino;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    return true;
}

// The connection a /dev/fuse descriptor serves, from "fuse_connection:\t41".
bool fdinfo_connection(const std::string& fdinfo, unsigned long& id) {
    std::ifstream in(fdinfo);
    std::string line;
    const std::string key = "fuse_connection:";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        char* end = nullptr;
        id = std::strtoul(line.c_str() + key.size(), &end, 10);
        return end != line.c_str() + key.size();
    }
    return false;
}

std::vector<fuse_driver> fuse_drivers() {
    std::vector<fuse_driver> out;
    const dev_t fuse_dev = fuse_device_number();
    // Processes and descriptors come and go during the walk: errors end a
    // listing quietly instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& p = *it;
        const std::string pid = p.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        fuse_driver d;
        bool serves_fuse = false;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(p.path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
            const fs::path& f = fd->path();
            const std::string fd_path = f.string();
            struct stat st {};
            if (!cached_stat(fd_path, st)) continue;
            if (S_ISCHR(st.st_mode) && st.st_rdev == fuse_dev) {
                serves_fuse = true;
                unsigned long id = 0;
                if (fdinfo_connection(p.path().string() + "/fdinfo/" + f.filename().string(), id)) {
                    d.connections.push_back(id);
                    d.connection_told = true;
                }
            } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
                d.files.push_back(identity_of_stat(st));
            }
        }
        if (!serves_fuse) continue;
        d.args = command_line(p.path().string());
        std::error_code cwd_ec;
        d.cwd = fs::read_symlink(p.path() / "cwd", cwd_ec).string();
        out.push_back(std::move(d));
    }
    return out;
}

// The devices of the mount roots a driver's command line names.
std::vector<dev_t> named_mounts(const fuse_driver& d) {
    std::vector<dev_t> out;
    for (std::size_t i = 1; i < d.args.size(); ++i) {
        const std::string& a = d.args[i];
        if (a.empty() || a[0] == '-') continue;
        const fs::path path = a[0] == '/' ? fs::path(a) : fs::path(d.cwd) / a;
        struct stat st {
        }, parent{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::stat((path / "..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev) out.push_back(st.st_dev);
    }
    return out;
}

void add_files(std::vector<file_identity>& to, const fuse_driver& d) {
    to.insert(to.end(), d.files.begin(), d.files.end());
}

}  // namespace

std::vector<file_identity> fuse_daemon_files(dev_t device) {
    const std::vector<fuse_driver> drivers = fuse_drivers();
    std::vector<file_identity> out;
    bool told = false;
    for (const auto& d : drivers) {
        told = told || d.connection_told;
        for (unsigned long id : d.connections)
            if (id == kernel_dev(device)) add_files(out, d);
    }
    if (told) return out;
    // An older kernel: tie drivers to mounts by the mount points they were given.
    std::vector<const fuse_driver*> untied;
    for (const auto& d : drivers) {
        const std::vector<dev_t> named = named_mounts(d);
        bool mine = false;
        for (dev_t n : named) mine = mine || n == device;
        if (mine) add_files(out, d);
        else if (named.empty()) untied.push_back(&d);
    }
    if (out.empty())
        for (const fuse_driver* d : untied) add_files(out, *d);
    return out;
}

}  // namespace os
