#pragma once
// A disk or partition the user picked: by the indexes of the disk list the
// pages were given, or by a key that names what the entry reads, so a pick
// survives a new listing that moves it to another position.
#include <memory>
#include <string>

#include "main/disks/disk_engine.h"

// nullptr when the disk list was never loaded or an index is out of range.
std::shared_ptr<part_t> find_part(int disk_index, int part_index);

// The key of a listed disk: the identity of the device or image file its
// library opened, else its device path. Empty when it has neither.
std::string disk_key(const engine_disk& disk);
// The key of a partition: its disk's key and its byte range on that disk.
// Empty for an entry without a disk or a range.
std::string part_key(const part_t& p);

// The index, in the last disk list, of the disk with that key (preferred when
// it has it); -1 when none.
int find_disk_by_key(const std::string& key, int preferred = -1);
// The partition of the last disk list with that key; the one at the given
// indexes when it has it. nullptr when none has; *disk_index is set to its
// disk's index otherwise.
std::shared_ptr<part_t> find_part_by_key(const std::string& key, int disk_index, int part_index, int* found_disk);
