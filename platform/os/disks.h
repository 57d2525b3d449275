#pragma once
// Disks and their partitions as the drive table and the disk engines see them:
// whole block devices under /sys/block, then disk images; partition tables (MBR with
// extended partitions, GPT) through libblkid; the file-system kind of a
// partition from its boot sector. Everything here only reads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/boot_sector.h"
#include "platform/os/disk_access.h"

namespace os {

struct disk_info {
    std::string device_path;  // /dev/sda or the image path
    std::string name;         // model text, or the file name of an image
    std::string sys_name;     // sda, loop0; empty for an image
    uint64_t size = 0;
    bool image = false;
    bool removable = false;  // /sys removable flag or a USB bus
    bool cdrom = false;      // sr*
    // False when opening it did not end within the probe bound: the disk is
    // listed by its path with the size the kernel gives, and nothing is read
    // from it (no partitions, no volumes) until it answers again.
    bool responding = true;
    // Not none when this user may not read the disk (the disk service or
    // its authority refused, or nobody asked yet): listed with the reason,
    // nothing is read from it.
    disk_refusal refused = disk_refusal::none;
    std::string refusal_reason;
};

struct partition_info {
    int number = 0;          // table slot (1-based), 0 for a table-less volume
    uint64_t start = 0;      // bytes
    uint64_t length = 0;     // bytes
    int kind = 0;            // 5 exFAT, 10 FAT12, 11 FAT16, 12 FAT32, 34 NTFS, 0 other
    bool container = false;  // MBR extended partition
    bool bitlocker = false;  // boot sector "-FVE-FS-"
    bool whole = false;      // the volume has no table and fills the disk
};

// Block devices (ram, zram and loop devices without a backing file left out),
// in name order, that can be opened for reading or that this user was
// refused (with the reason); then the images, in order. A disk granted by
// the disk service before is not opened again here: its size is the
// kernel's.
// Every disk is opened on its own with the probe bound, in parallel; one that
// does not answer in time is listed as not responding.
std::vector<disk_info> list_disks(const std::vector<std::string>& images);

// Device paths of the machine's disks that list_disks considers, opened or not.
std::vector<std::string> machine_disk_paths();

// Partitions of the disk (or image) at path, in table order; a disk without a
// table whose boot sector (or its backup) names a file system is one
// partition. A partition cut short by the end of the disk is listed with the
// length that is there. Never throws. For a disk read through the disk
// service's grant, the answer is kept by disk_identity and the disk is not
// read again while that holds.
std::vector<partition_info> read_partitions(const std::string& path, uint64_t disk_size);
// read_partitions with the probe bound; nothing when the disk did not answer
// in time.
std::optional<std::vector<partition_info>> probe_partitions(const std::string& path, uint64_t disk_size);

// Size of an open block device or regular file, 0 on failure.
uint64_t device_size(int fd);

}  // namespace os
