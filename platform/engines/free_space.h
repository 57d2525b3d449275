#pragma once
// What the deep stage of a partition carves: only the free space of its file
// system when that reads, so that files listed by name are not found again
// as files without names.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "platform/engines/engine_api.h"

namespace engines {

// Free runs gathered in order, at most `limit` of them: past it, allocated
// stretches up to a length that doubles each time (from 64 KiB) are carved
// with the free runs around them. Free space in millions of pieces then costs
// a bounded list, and what is carved besides are short pieces of live files.
class free_run_list {
public:
    explicit free_run_list(size_t limit) : limit_(limit ? limit : 1) {}
    // A run after every one added before (first > the last one's last).
    void add(uint64_t first, uint64_t last);
    std::vector<carver::byte_run> take() { return std::move(runs_); }
    uint64_t bridge() const { return bridge_; }

private:
    void bridge_more();
    size_t limit_;
    uint64_t bridge_ = 0;  // allocated stretches this long or shorter are carved
    std::vector<carver::byte_run> runs_;
};

// The unallocated byte runs (disk offsets, in order) of a partition whose
// NTFS, FAT or exFAT file system opens and whose allocation map reads whole.
// nullopt, for carving all of it, for the whole disk, a partition with no
// file system known or one that does not open, a map with an unreadable
// sector (counted among the disk's faults as any read), and a stop.
std::optional<std::vector<carver::byte_run>> partition_free_space(engine_part* part, const std::atomic<bool>& stop);

}  // namespace engines
