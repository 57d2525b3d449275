#pragma once
// Where found files were read from. Records keep the list indexes of the
// partition a scan read, but the disk lists change while results are shown
// (a stick plugged in, loop devices of other programs): each scanned
// partition is registered under those indexes with what it is, and every
// read of a record finds that partition again by what it is, in whatever
// pair and at whatever position it is listed now.
#include <cstdint>
#include <memory>
#include <vector>

#include "main/scan/disk_engine.h"

struct source_identity {
    engine_disk_identity disk{};  // the file or device read, and the disk's base in it
    uint64_t start = 0;           // the partition's range on that disk
    uint64_t length = 0;
};
bool operator==(const source_identity& a, const source_identity& b);

// False when the entry has no engine disk or partition.
bool identity_of(const part_t& p, source_identity& out);

// A scan is about to read p; records it builds carry p's indexes.
void register_found_source(const part_t& p);
// The results are gone; so are their sources and stretches.
void clear_found_sources();
// The partitions the current results were read from, as scanned.
std::vector<std::shared_ptr<const part_t>> found_sources();

// A deep-scan hit whose bytes lie in several stretches of its disk (data
// resident in a file record, with the bytes its fixups replaced kept
// elsewhere in the record). Records keep only where a hit starts; reads of
// such a hit go through its stretches, in order.
struct byte_stretch {
    uint64_t first = 0;  // disk offset
    uint64_t length = 0;
};
void register_hit_stretches(int disk_index, int part_index, uint64_t offset, std::vector<byte_stretch> stretches);
// The stretches of the hit starting at offset; empty for a hit in one piece.
std::vector<byte_stretch> hit_stretches(int disk_index, int part_index, uint64_t offset);

// The partition of the pair that reads what the scan at (disk, part) read.
// Indexes no scan registered are looked up as list positions. nullptr when
// the pair does not list that source (any more), after one fresh listing.
std::shared_ptr<part_t> found_part(disk_engine& pair, int disk_index, int part_index);
