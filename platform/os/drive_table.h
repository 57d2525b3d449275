#pragma once
// The process-wide drive table: every partition with a
// recognised file system (FAT12/16, FAT32, exFAT, NTFS; BitLocker too) on a
// listed disk gets a letter, "C:" upward in disk and partition order, then two
// letters after "Z:". Each letter names its device and, when mounted, the mount
// point from /proc/self/mountinfo; free space by statvfs, label by libblkid.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/disks.h"

namespace os {

struct drive {
    std::string letter;       // "C", ..., "Z", "AA", ...
    int disk_index = 0;       // position in the disk list it was built from
    std::string disk_path;    // the disk's device or image path
    std::string part_device;  // /dev/sda1, /dev/loop0p1 when the kernel has one
    uint64_t offset = 0;      // bytes from the disk start
    uint64_t length = 0;
    int kind = 0;
    std::string label;
    std::string mount_point;  // empty when not mounted
    uint64_t free_bytes = 0;  // statvfs of the mount point, 0 when not mounted
    // Not mounted: the bytes its file system has in use, read from the file
    // system itself; nothing when mounted, unreadable, or outside the
    // process-wide table (refresh_drive_table fills it).
    std::optional<uint64_t> unmounted_used;
    int drive_type = 3;  // 5 sr*, 2 removable/USB, 10 holds "/", else 3
    bool bitlocker = false;
    bool locked = false;  // BitLocker without an open device-mapper holder
};

// Letter text for the n-th lettered partition: 0 -> "C", 23 -> "Z", 24 -> "AA".
std::string drive_letter(std::size_t n);

// Builds the table from a disk list (reads partitions, mounts, labels).
std::vector<drive> build_drive_table(const std::vector<disk_info>& disks);

// Mount point of a partition: a kernel device (by device number or mount
// source) or an image mounted through a loop device or directly (FUSE).
std::string find_mount_point(const std::string& disk_path, const std::string& part_device, uint64_t offset,
                             uint64_t length);

// Volume label through libblkid of the byte range (FAT: the root folder's
// label entry, else the boot sector's); empty when none.
std::string probe_label(const std::string& path, uint64_t offset, uint64_t length);

uint64_t free_space(const std::string& mount_point);

// Parses one /proc/self/mountinfo text: (major:minor, mount point, source).
struct mount_entry {
    unsigned major = 0, minor = 0;
    std::string mount_point;
    std::string source;
    std::string fstype;
};
std::vector<mount_entry> parse_mountinfo(const std::string& text);
// The mounts this process sees, from /proc/self/mountinfo.
std::vector<mount_entry> current_mounts();

// The process-wide table: built from list_disks(images of the command line)
// on first use and again when older than a second; refresh_drive_table
// rebuilds it at once (device changes, disk-list requests). Both return a
// copy; the table itself is guarded by a mutex inside.
std::vector<drive> drive_table();
std::vector<drive> refresh_drive_table(const std::vector<std::string>& images);
// drive_table, rebuilt (when older than a second) with these images: a
// program that adds images after its start names them here.
std::vector<drive> drive_table(const std::vector<std::string>& images);

// "C:\x\y" (or "C:/x/y", "C:") -> mount point + "/x/y"; empty when the
// letter is unknown or its partition is not mounted.
std::string resolve_drive_path(const std::vector<drive>& table, const std::string& path);

// The letter of the lettered, mounted volume that holds a native path, by
// device identity (st_dev of the path against the mount point's); empty when
// the path lies on no lettered volume (the Linux home on ext4, say).
std::string drive_of_path(const std::vector<drive>& table, const std::string& native_path);

}  // namespace os
