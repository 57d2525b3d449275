#pragma once
// A folder made read-only for as long as this lives, root included: a
// read-only bind mount of the folder over itself, as an installed program's
// folder is to its user. A process must enter the folder after the mount to
// see it (a current folder keeps the mount it was entered through).
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>

class read_only_mount {
public:
    explicit read_only_mount(const std::filesystem::path& folder) : folder_(folder) {
        if (mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = errno;
            return;
        }
        if (mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            error_ = errno;
            umount2(folder_.c_str(), MNT_DETACH);
            return;
        }
        mounted_ = true;
    }
    ~read_only_mount() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    read_only_mount(const read_only_mount&) = delete;
    read_only_mount& operator=(const read_only_mount&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed (EPERM without the right to mount).
    int error() const { return error_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};
