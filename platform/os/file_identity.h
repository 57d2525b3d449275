#pragma once
// What a path stands for, by identity rather than by name: a file by the
// device and inode that hold it, whatever path or hard link reaches it; a
// block device by its device number.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace os {

struct file_identity {
    bool known = false;
    bool block = false;  // a block device, named by rdev
    dev_t dev = 0;       // a regular file: the file system and inode holding it
    ino_t ino = 0;
    dev_t rdev = 0;
};

// The regular file or block device at path, links followed ("/proc/PID/fd/N"
// reaches the open file itself); not known for anything else.
file_identity identity_of_path(const std::string& path);
file_identity identity_of_stat(const struct stat& st);

bool same_file(const file_identity& a, const file_identity& b);

// What a loop device (its /sys/block name) reads: the file under it and the
// byte offset it starts at. False when the device is not a bound loop device.
struct loop_backing {
    file_identity file;
    uint64_t offset = 0;
};
bool loop_backing_of(const std::string& sys_name, loop_backing& out);

// The loop device of a block device number, as its /sys/block name; empty
// when the device is no loop device.
std::string loop_name_of(dev_t rdev);

}  // namespace os
