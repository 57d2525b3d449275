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

#include "main/disks/disk_engine.h"

struct source_identity {
    engine_disk_identity disk{};  // the file or device read (base always 0 here)
    uint64_t start = 0;           // the partition's range in that file or device
    uint64_t length = 0;
    // A whole disk and the one volume that fills it share their range.
    int32_t kind = 0;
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
// that source is gone.
std::shared_ptr<part_t> found_part(disk_engine& pair, int disk_index, int part_index);

// The pair's partition that reads what p reads: from the pair's current
// lists, else opened by itself by what it is. Never lists the machine's
// disks; a lookup that meets a listing under way waits for it, bounded.
std::shared_ptr<part_t> source_in(disk_engine& pair, const part_t& p);
