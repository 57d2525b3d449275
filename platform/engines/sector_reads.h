#pragma once
// Reads of a disk object: the plain read that stops at the first error, and
// the read that goes on past bad sectors. What the second learns about a disk
// (sectors known bad, a descriptor for retries, whether it still answers) is
// kept with the disk, so later reads of the same stretch stay cheap.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/engines/sector_book.h"

namespace engines {

struct disk_obj;

// Bytes [first, first + length) of a disk that could not be read.
struct bad_span {
    uint64_t first = 0;
    uint64_t length = 0;
};

// What reads past errors learnt about one disk besides its counters. Every
// field is guarded by mu; any reading thread takes it.
struct read_record {
    std::mutex mu;
    // The process's book of the file's bad sectors, found at the first read
    // past errors; what this object's readers and every other found.
    sector_book::book* book = nullptr;
    // Sectors this object's readers met unreadable (its bad_sectors count),
    // in 512-byte sectors of the file read (not of the disk object, whose
    // base may lie inside it): first -> one past last.
    std::map<uint64_t, uint64_t> met;
    // A second read-only descriptor of the same file for reads one sector at
    // a time: random access advice, O_DIRECT on block devices where allowed.
    // Opened at the first error; -1 before, or when it could not be opened.
    int retry_fd = -1;
    bool retry_tried = false;
    bool retry_direct = false;
    uint32_t retry_unit = 512;  // bytes one retry reads: a sector, or the device's logical block
    // File offsets of sectors that read fine (the first and the latest seen),
    // read again after an error to tell a bad sector from a vanished disk.
    uint64_t first_good = ~uint64_t{0};
    uint64_t latest_good = ~uint64_t{0};

    read_record() = default;
    read_record(const read_record&) = delete;
    read_record& operator=(const read_record&) = delete;
    ~read_record();
};

// Reads [offset, offset+bytes) of the disk, clipped to its size; pread, never
// writes, thread-safe. Bytes read, 0 or less on failure; -1 at once for a
// disk known to be gone.
int64_t disk_read(const disk_obj* d, void* buffer, uint64_t bytes, uint64_t offset);

// Reads [offset, offset+bytes) of the disk, clipped to its size, past bad
// sectors: readable sectors are delivered, unreadable ones zero-filled and,
// when bad is given, appended to it (offsets as offset, adjacent spans
// merged). Sectors inside a long unreadable stretch may be skipped untried;
// they are in bad too, but only sectors that failed count in bad_sectors.
// Bytes delivered; -1 when the disk no longer answers. Never writes;
// thread-safe.
int64_t disk_read_all(const disk_obj* d, void* buffer, uint64_t bytes, uint64_t offset, std::vector<bad_span>* bad);

}  // namespace engines
