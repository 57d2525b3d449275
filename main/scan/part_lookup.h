#pragma once
// A partition the user picked, by the indexes of the disk list the pages
// were given.
#include <memory>

#include "main/scan/disk_engine.h"

// nullptr when the disk list was never loaded or an index is out of range.
std::shared_ptr<part_t> find_part(int disk_index, int part_index);
