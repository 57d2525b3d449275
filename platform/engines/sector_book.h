#pragma once
// What the whole process knows about the bad sectors of each disk file. The
// engine libraries each keep their own disks, but a sector one of them found
// unreadable is not asked for again by another: on a dying disk every failed
// read costs seconds and wears the disk further. A shared library, so every
// engine library that links it reaches the one copy in the process.
//
// Sectors are 512-byte sectors of the file read (not of a disk object over
// part of it). A stretch "under search" is one where a reader met an error
// and is finding the bad sectors in it; others wait rather than fail there.
#include <cstdint>
#include <map>

#define SECTOR_BOOK_API __attribute__((visibility("default")))

namespace sector_book {

// What identifies the file read: a medium swapped in at the same device is
// another disk (its count of media differs), and so is a new file at a path.
// Device and inode numbers are handed out again once a file system is gone,
// so a file is also told by the mount it was read through (an id the kernel
// never hands out twice, where it has one).
struct disk_key {
    uint64_t dev = 0, ino = 0, rdev = 0, diskseq = 0, mount = 0;
};

struct book;

constexpr uint64_t none = ~uint64_t{0};

// The book of a disk, made at first use; it lives as long as the process.
SECTOR_BOOK_API book* book_of(const disk_key& key);

SECTOR_BOOK_API bool is_bad(book* b, uint64_t sector);
// The first bad sector at or after `sector`, or none.
SECTOR_BOOK_API uint64_t next_bad(book* b, uint64_t sector);
// The last bad sector before `sector`, or none.
SECTOR_BOOK_API uint64_t prev_bad(book* b, uint64_t sector);
// Adds sectors [first, end); returns how many were not known before.
SECTOR_BOOK_API uint64_t add_bad(book* b, uint64_t first, uint64_t end);

// Adds [first, end) to disjoint, non-adjacent stretches (first -> one past
// last), merging what it touches; returns how many were not in them before.
// Not locked: for a caller's own map.
SECTOR_BOOK_API uint64_t add_stretch(std::map<uint64_t, uint64_t>& stretches, uint64_t first, uint64_t end);

// Marks sectors [first, end) under search by the caller. Returns false (and
// marks nothing) when another search overlaps them.
SECTOR_BOOK_API bool begin_search(book* b, uint64_t first, uint64_t end);
SECTOR_BOOK_API void end_search(book* b, uint64_t first, uint64_t end);
// Waits while a search overlaps sectors [first, end), at most timeout_ms
// (searches end when their reads do; the bound only keeps a stuck read from
// stopping every reader). True when none overlaps any more.
SECTOR_BOOK_API bool wait_searches(book* b, uint64_t first, uint64_t end, unsigned timeout_ms);

}  // namespace sector_book
