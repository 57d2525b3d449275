#pragma once
// What the scans hand upward: the result builders and the catalogue totals
// live in the catalogue layer above, which installs them here before the
// first scan starts. Unset hooks do nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "main/disks/disk_engine.h"
#include "main/scan/journal_link.h"
#include "platform/engines/engine_api.h"

struct file_node;

namespace fs_finder {
struct file_t;
}

struct scan_totals {
    uint64_t count = 0;
    uint64_t size = 0;
};

using dir_walk_fn = int32_t (*)(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir_id,
                                engine_entry* head);

struct scan_hooks {
    std::function<scan_totals()> totals;
    engine_fat_cb fat_entry = nullptr;
    engine_ntfs_cb ntfs_entry = nullptr;
    engine_raw_cb raw_entry = nullptr;
    // Files a title-named copy of a deep-scan hit.
    std::function<void(file_node&)> title_record;
    dir_walk_fn walk_fat_dir = nullptr;
    dir_walk_fn walk_exfat_dir = nullptr;
    // A "$R" item of a Recycle Bin folder: native path, the partition's
    // letter root ("C:\\"), whether it is a folder.
    std::function<void(const std::string&, const std::u16string&, bool)> recycle_item;
    std::function<void(fs_finder::file_t)> finder_entry;
    // A journal result of the partition whose journal is read, with the
    // sync's own engine table and volume that resolve its parent folder.
    std::function<void(NTFS_USN, const td_func_tbl_t&, void*, const part_t&)> journal_entry;
    // Brings the catalogues' lists up to date after the last insertion (one
    // refresh pass of each, so the page hears of them before the done call);
    // returns at the latest after the given time.
    std::function<void(std::chrono::milliseconds)> settle_catalogues;
};

// Installed once, before any scan thread reads them. Process-wide, not part
// of a window's scan_state: they are code of the layer above, the same for
// every scan, filing into the process's one pair of catalogues.
void install_scan_hooks(scan_hooks hooks);
const scan_hooks& installed_scan_hooks();
scan_totals read_scan_totals();
