#pragma once
// Where the bytes of a found source lie now: the file or block device that
// is the source (found again by what it is, not by a listing) and the
// source's range in it.
#include <cstdint>
#include <string>

#include "main/scan/found_sources.h"

struct source_location {
    std::string path;  // the image file or device node
    uint64_t first = 0;
    uint64_t length = 0;
};

// Candidates are the path the engine opened (when it names a file or a
// device, not a drive letter), the device node of its device number, and
// the disk images; the first that is the identified file or medium wins.
// False when none is.
bool locate_source(const source_identity& id, const char* device_path, source_location& out);
