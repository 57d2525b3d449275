#pragma once
// A found file's partition, by the indexes of the scan pair's disk list.
#include <memory>

#include "main/scan/disk_engine.h"

// nullptr when the disk list was never loaded or an index is out of range.
std::shared_ptr<part_t> find_part(int disk_index, int part_index);
