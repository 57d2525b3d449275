#pragma once
// The disk and partition lists the pages show, from the scan pair.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/disks/disk_engine.h"

struct disk_row {
    std::string name;  // the engine's name, else its device path
    uint64_t size = 0;
    int32_t index = 0;
    bool removable = false;
    bool encrypted = false;
    bool unlocked = false;        // every partition unlocked
    bool not_responding = false;  // listed by its path only; it has no partitions
    std::string no_access;        // why this user may not read it (a language-table code); empty when it can
};

struct part_row {
    int32_t index = 0;  // the row's place in the list
    int32_t disk_index = 0;
    int32_t part_index = 0;
    std::u16string drive;  // root path
    std::u16string name;   // label, with the root path in brackets when it has one
    bool noname = false;
    uint64_t space_total = 0;
    uint64_t space_use = 0;
    int32_t type = 0;     // drive type
    std::string format;   // "NTFS", "FAT32", "FAT", "EXFAT" or "UNK"
    bool unable = false;  // the partition is valid (the pages' name for it)
    std::string icon;
    bool encrypted = false;
    bool unlocked = false;
    std::string mount_point;
};

// Refreshes the pairs, keeps the new disk list and gives its rows; none
// when there are no disks.
std::vector<disk_row> list_disks();
// The partition rows of the last disk list, disk by disk, each disk's in
// disk order (those without a lettered file system too, format "UNK");
// nothing before any disk list, or when it held no disk.
std::optional<std::vector<part_row>> list_parts();
// The disks of the last disk list.
std::shared_ptr<const disk_snapshot> listed_disks();
