#pragma once
// The Recycle Bin stage: the "$Recycle.Bin/S-1-*" folders at the root of
// each mounted volume, whose "$R" items become live-file records; and the
// two direct readers of live files and disk ranges.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/disks/disk_engine.h"
#include "main/scan/scan_state.h"

// 1 when every partition was handled, 0 when a stop of the scan ended it early.
int scan_recycle_bins(scan_state& state, const std::vector<std::shared_ptr<const part_t>>& parts);

// Up to max bytes of a live file; 0 for a missing or unreadable file.
uint64_t read_plain_file(const std::string& native_path, uint64_t max, void* destination);

// A byte range of a partition's disk, in 512 KiB reads; the bytes copied
// before the first failed read.
uint32_t read_disk_range(const part_t& part, void* destination, uint64_t offset, uint64_t length);
