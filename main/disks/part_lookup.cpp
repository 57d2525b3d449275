#include "main/disks/part_lookup.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "main/disks/disk_lists.h"

namespace {

std::shared_ptr<part_t> part_at(const disk_snapshot& snap, int disk_index, int part_index) {
    if (disk_index < 0 || part_index < 0 || static_cast<std::size_t>(disk_index) >= snap.disks.size()) return nullptr;
    const auto& parts = snap.disks[static_cast<std::size_t>(disk_index)].parts;
    if (static_cast<std::size_t>(part_index) >= parts.size()) return nullptr;
    return parts[static_cast<std::size_t>(part_index)];
}

}  // namespace

std::shared_ptr<part_t> find_part(int disk_index, int part_index) {
    // The list the pages hold, not the scan pair's latest listing: a device
    // that came meanwhile would shift every index after it.
    return part_at(*listed_disks(), disk_index, part_index);
}

std::string disk_key(const engine_disk& disk) {
    // What the library opened (the device node or image file, the kernel's
    // media sequence, the base inside it), not the path it was opened by: a
    // volume's path names its letter, and letters move when disks come and
    // go; a loop device attached again to another file gets a new sequence.
    const engine_disk_identity& id = disk.identity;
    if (id.dev || id.ino || id.rdev)
        return std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.rdev) + ":" +
               std::to_string(id.seq) + ":" + std::to_string(id.base);
    return disk.device_path && *disk.device_path ? std::string(disk.device_path) : std::string();
}

std::string part_key(const part_t& p) {
    if (!p.disk || !p.part) return {};
    const std::string disk = disk_key(*p.disk);
    if (disk.empty()) return {};
    return disk + "|" + std::to_string(p.part->start) + ":" + std::to_string(p.part->length);
}

int find_disk_by_key(const std::string& key, int preferred) {
    if (key.empty()) return -1;
    const auto snap = listed_disks();
    // A volume and the device holding it read the same bytes and share a key;
    // the entry the page named wins.
    if (preferred >= 0 && static_cast<std::size_t>(preferred) < snap->disks.size() &&
        disk_key(snap->disks[static_cast<std::size_t>(preferred)].engine) == key)
        return preferred;
    for (const auto& d : snap->disks)
        if (disk_key(d.engine) == key) return d.index;
    return -1;
}

std::shared_ptr<part_t> find_part_by_key(const std::string& key, int disk_index, int part_index, int* found_disk) {
    if (key.empty()) return nullptr;
    const auto snap = listed_disks();
    if (auto p = part_at(*snap, disk_index, part_index); p && part_key(*p) == key) {
        if (found_disk) *found_disk = disk_index;
        return p;
    }
    // A device's entry for all of itself spans the same bytes as a file system
    // that fills it, so it shares that partition's key; the pages never pick it.
    for (const auto& d : snap->disks)
        for (const auto& p : d.parts)
            if (p && !is_whole_disk(*p) && part_key(*p) == key) {
                if (found_disk) *found_disk = d.index;
                return p;
            }
    return nullptr;
}
