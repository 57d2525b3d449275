/*
 * Builds the rows of disks and partitions from the scan pair's snapshot. list_disks makes a new
 * snapshot and keeps it in listed; list_parts only reads the kept one, so it has nothing to give
 * until list_disks has run. The other two pairs are refreshed on threads of their own, and their
 * results are not used for the rows.
 */
#include "main/disks/disk_lists.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"

namespace {

std::mutex listed_mutex;  // guards listed
std::shared_ptr<const disk_snapshot> listed;

const char* format_of(int kind) {
    switch (kind) {
    case ENGINE_KIND_EXFAT: return "EXFAT";
    case ENGINE_KIND_FAT12:
    case ENGINE_KIND_FAT16: return "FAT";
    case ENGINE_KIND_FAT32: return "FAT32";
    case ENGINE_KIND_NTFS: return "NTFS";
    default: return "UNK";
    }
}

const char* icon_of(const part_t& p) {
    // Encryption goes before the drive type, so an encrypted USB disk shows the BitLocker icon.
    if (p.encrypted) return "home/bitlocker_disk.png";
    switch (p.drive_type) {
    case 10: return "home/sysdisk.png";
    case 2: return "home/usbdisk.png";
    case 255: return "left_menu_sdisk.ico";
    default: return "home/disk.png";
    }
}

// The thread is detached and holds a reference, so the pair must outlive it.
void refresh_in_background(disk_engine& pair) {
    std::thread([&pair] { pair.refresh(); }).detach();
}

}  // namespace

std::shared_ptr<const disk_snapshot> listed_disks() {
    std::lock_guard<std::mutex> lock(listed_mutex);
    // Never null: before the first list_disks callers get an empty snapshot.
    return listed ? listed : std::make_shared<disk_snapshot>();
}

std::vector<disk_row> list_disks() {
    // The drive table is rebuilt first, so the refreshes below start from current drives.
    os::refresh_drive_table(os::disk_images());
    refresh_in_background(tags_pair());
    // Runs on the calling thread, since the rows are made from its result. The viewer pair starts
    // only once this one is done.
    auto snap = scan_pair().refresh();
    {
        std::lock_guard<std::mutex> lock(listed_mutex);
        listed = snap;
    }
    refresh_in_background(viewer_pair());
    std::vector<disk_row> rows;
    for (const auto& d : snap->disks) {
        disk_row r;
        // An empty engine name falls back to the device path, and without either the row's name is
        // empty.
        const char* name = (d.engine.name && *d.engine.name) ? d.engine.name : d.engine.device_path;
        r.name = name ? name : "";
        r.size = d.engine.size;
        r.index = d.index;
        r.removable = d.removable;
        r.encrypted = d.encrypted;
        // Also true for a disk with no partitions, as all_of is for an empty range.
        r.unlocked = std::all_of(d.parts.begin(), d.parts.end(), [](const auto& p) { return p->unlocked; });
        r.not_responding = d.not_responding;
        r.no_access = d.no_access;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::optional<std::vector<part_row>> list_parts() {
    auto snap = listed_disks();
    // No disks gives nullopt; disks without a partition to show give an empty list.
    if (snap->disks.empty()) return std::nullopt;
    struct entry {
        std::shared_ptr<part_t> part;
        int disk_index;
    };
    // Disk by disk in list order, each disk's partitions in the order they
    // lie on it: letters say nothing of where a volume is ("AA:" sorts
    // before "D:").
    std::vector<entry> entries;
    for (const auto& d : snap->disks)
        for (const auto& p : d.parts)
            if (p->part && !is_whole_disk(*p)) entries.push_back({p, d.index});

    std::vector<part_row> rows;
    int index = 0;
    for (const auto& e : entries) {
        const part_t& p = *e.part;
        std::u16string root = p.root_path;
        root.erase(std::remove(root.begin(), root.end(), u'\\'), root.end());
        part_row r;
        // index counts rows across all disks, while part_index is the place within the disk, where
        // the whole-disk entry takes 0. The first partition shown can thus have index 0 and
        // part_index 1.
        r.index = index++;
        r.disk_index = e.disk_index;
        r.part_index = p.index;
        r.drive = p.root_path;
        // Root "C:\" has lost its backslash by now, so label "Data" gives "Data(C:)".
        r.name = p.root_path.empty() ? p.label : p.label + u"(" + root + u")";
        r.noname = p.noname;
        // Caps the used space read from an unmounted file system: 120 used on a length of 100 is
        // given as 100. With no drive facts free_bytes is 0, so the whole length counts as used.
        const uint64_t total = p.part->length;
        r.space_total = total;
        // Where no mounted file system can be asked, the file system itself says.
        r.space_use = p.mounted || !p.unmounted_used ? total - p.free_bytes : std::min(*p.unmounted_used, total);
        r.type = p.drive_type;
        r.format = format_of(p.part->kind);
        r.unable = p.valid;
        r.icon = icon_of(p);
        r.encrypted = p.encrypted;
        r.unlocked = p.unlocked;
        r.mount_point = p.mount_point;
        rows.push_back(std::move(r));
    }
    return rows;
}
