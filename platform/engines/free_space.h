#pragma once
// What the deep stage of a partition carves: only the free space of its file
// system when that reads, so that files listed by name are not found again
// as files without names.
#include <atomic>
#include <optional>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "platform/engines/engine_api.h"

namespace engines {

// The unallocated byte runs (disk offsets, in order) of a partition whose
// NTFS, FAT or exFAT file system opens and whose allocation map reads whole.
// nullopt, for carving all of it, for the whole disk, a partition with no
// file system known or one that does not open, a map with an unreadable
// sector (counted among the disk's faults as any read), and a stop.
std::optional<std::vector<carver::byte_run>> partition_free_space(engine_part* part, const std::atomic<bool>& stop);

}  // namespace engines
