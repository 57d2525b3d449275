// The free space of a partition through its file system's allocation map.
#include "platform/engines/free_space.h"

#include <memory>

#include "platform/engines/engine_disks.h"
#include "platform/engines/fs_volume.h"

namespace engines {

std::optional<std::vector<carver::byte_run>> partition_free_space(engine_part* part, const std::atomic<bool>& stop) {
    if (!part || !part->impl || part->letter != ENGINE_LETTER_PARTITION || part->length == 0) return std::nullopt;
    switch (part->kind) {
    case ENGINE_KIND_NTFS:
    case ENGINE_KIND_EXFAT:
    case ENGINE_KIND_FAT12:
    case ENGINE_KIND_FAT16:
    case ENGINE_KIND_FAT32: break;
    default: return std::nullopt;  // no folders were walked: every byte may hold a lost file
    }
    auto* p = static_cast<part_obj*>(part->impl);
    // A volume of its own, dropped after the walk: a fresh one knows of no
    // bad sector but those its map met, and holds no cache once done.
    const auto volume = fs_volume::open(partition_reader(p->disk, part->start), part->length, part->kind);
    if (!volume || volume->kind() == 0) return std::nullopt;
    std::vector<carver::byte_run> runs;
    const bool whole = volume->free_space(
        [&](uint64_t first, uint64_t length) {
            runs.push_back({part->start + first, part->start + first + length - 1});
        },
        stop);
    if (!whole) return std::nullopt;
    return runs;
}

}  // namespace engines
