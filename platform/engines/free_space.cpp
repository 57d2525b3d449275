// The free space of a partition through its file system's allocation map.
#include "platform/engines/free_space.h"

#include <memory>

#include "platform/engines/engine_disks.h"
#include "platform/engines/fs_volume.h"

namespace engines {
namespace {

// Runs kept at most (16 MiB).
constexpr size_t max_runs = size_t(1) << 20;
constexpr uint64_t first_bridge = 64 * 1024;

}  // namespace

void free_run_list::add(uint64_t first, uint64_t last) {
    if (!runs_.empty() && first - runs_.back().last - 1 <= bridge_) {
        runs_.back().last = last;
        return;
    }
    runs_.push_back({first, last});
    while (runs_.size() > limit_) bridge_more();
}

void free_run_list::bridge_more() {
    bridge_ = !bridge_ ? first_bridge : bridge_ > UINT64_MAX / 2 ? UINT64_MAX : bridge_ * 2;
    size_t kept = 0;
    for (size_t i = 1; i < runs_.size(); ++i) {
        if (runs_[i].first - runs_[kept].last - 1 <= bridge_) runs_[kept].last = runs_[i].last;
        else runs_[++kept] = runs_[i];
    }
    runs_.resize(kept + 1);
}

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
    free_run_list runs(max_runs);
    const bool whole = volume->free_space(
        [&](uint64_t first, uint64_t length) { runs.add(part->start + first, part->start + first + length - 1); },
        stop);
    if (!whole) return std::nullopt;
    return runs.take();
}

}  // namespace engines
