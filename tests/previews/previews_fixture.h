#pragma once
// A FAT image made by mkfs.fat and mtools at test time, listed by the
// engine pairs, with the byte offsets of the files written into it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "main/disks/disk_engine.h"

struct fat_image {
    std::string path;
    std::map<std::string, uint64_t> offsets;  // file name -> offset of its bytes in the image
    int disk = -1;
    int part = -1;
};

// A scratch folder of this test process.
std::string scratch_dir();
// Writes the files into a fresh FAT image named name, then appends tail
// (padded to a sector) after the file system; "$tail" is its offset.
fat_image make_fat_image(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& tail = {});
// Lists the image in pair and finds its partition.
bool list_image(fat_image& image, disk_engine& pair);
