#include "main/scan/part_lookup.h"

#include "main/scan/disk_lists.h"

std::shared_ptr<part_t> find_part(int disk_index, int part_index) {
    // The list the pages hold, not the scan pair's latest listing: a device
    // that came meanwhile would shift every index after it.
    auto snap = listed_disks();
    if (disk_index < 0 || part_index < 0 || static_cast<std::size_t>(disk_index) >= snap->disks.size()) return nullptr;
    const auto& parts = snap->disks[static_cast<std::size_t>(disk_index)].parts;
    if (static_cast<std::size_t>(part_index) >= parts.size()) return nullptr;
    return parts[static_cast<std::size_t>(part_index)];
}
