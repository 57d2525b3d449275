/*
 * Lists disks and partitions as kit values taken from a snapshot of the scan pair. disk_get_disks
 * refreshes the drive table and the pairs, then stores the scan pair's snapshot in listed.
 * disk_get_parts refreshes nothing and reads that stored snapshot, so a disk listing has to come
 * first, as the async function arranges on its own thread. Shared ownership keeps a snapshot alive
 * for a reader while a newer one takes its place.
 */
#include "main/scan/disk_lists.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "main/scan/engine_pairs.h"
#include "platform/kit/utf.h"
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

// Encryption wins over the drive type, so an encrypted system or USB partition shows the lock
// picture.
const char* icon_of(const part_t& p) {
    if (p.encrypted) return "home/bitlocker_disk.png";
    switch (p.drive_type) {
    case 10: return "home/sysdisk.png";
    case 2: return "home/usbdisk.png";
    case 255: return "left_menu_sdisk.ico";
    default: return "home/disk.png";
    }
}

kit::value text(const std::string& s) { return kit::value::from_utf8(s); }

// The thread is detached and holds the pair by reference, so the pair must outlive it. Nobody
// waits for it or sees its snapshot.
void refresh_in_background(disk_engine& pair) {
    std::thread([&pair] { pair.refresh(); }).detach();
}

}  // namespace

std::shared_ptr<const disk_snapshot> listed_disks() {
    std::lock_guard<std::mutex> lock(listed_mutex);
    // Before the first listing this is an empty snapshot, not null, so callers may use the pointer
    // unchecked.
    return listed ? listed : std::make_shared<disk_snapshot>();
}

kit::value disk_get_disks() {
    os::refresh_drive_table(os::disk_images());
    refresh_in_background(tags_pair());
    // This refresh runs on the calling thread because its snapshot is the result; the other two
    // pairs refresh in the background so the list does not wait for them.
    auto snap = scan_pair().refresh();
    {
        // Held only to swap the pointer, so readers of the old list are not blocked during the
        // refresh.
        std::lock_guard<std::mutex> lock(listed_mutex);
        listed = snap;
    }
    refresh_in_background(viewer_pair());
    // The empty snapshot is already stored here, so the next partition list comes out empty too.
    if (snap->disks.empty()) return {};
    kit::value list = kit::value::array();
    for (const auto& d : snap->disks) {
        kit::value m = kit::value::map();
        const char* name = (d.engine.name && *d.engine.name) ? d.engine.name : d.engine.device_path;
        m.set_item("name", text(name ? name : ""));
        m.set_item("size", text(std::to_string(d.engine.size)));
        m.set_item("index", kit::value::integer(d.index));
        m.set_item("disk_index", kit::value::integer(d.index));
        m.set_item("removable", kit::value::boolean(d.removable));
        m.set_item("is_encrypted", kit::value::boolean(d.encrypted));
        // A disk without partitions counts as unlocked, since all_of is true for an empty range.
        const bool unlocked = std::all_of(d.parts.begin(), d.parts.end(), [](const auto& p) { return p->unlocked; });
        m.set_item("is_unlocked", kit::value::boolean(unlocked));
        list.append(m);
    }
    return list;
}

kit::value disk_get_parts() {
    auto snap = listed_disks();
    if (snap->disks.empty()) return kit::value::from_utf8("");
    struct entry {
        std::shared_ptr<part_t> part;
        int disk_index;
    };
    std::vector<entry> entries;
    // The name is measured with strnlen because it may fill its array without a terminator.
    for (const auto& d : snap->disks)
        for (const auto& p : d.parts)
            if (p->part && std::string(p->part->name, strnlen(p->part->name, sizeof p->part->name)) != "Whole disk")
                entries.push_back({p, d.index});
    std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return a.part->root_path.substr(0, 260) < b.part->root_path.substr(0, 260);
    });
    std::stable_partition(entries.begin(), entries.end(), [](const entry& e) { return e.part->mounted; });

    kit::value list = kit::value::array();
    int index = 0;
    for (const auto& e : entries) {
        const part_t& p = *e.part;
        std::u16string root = p.root_path;
        root.erase(std::remove(root.begin(), root.end(), u'\\'), root.end());
        const std::u16string name = p.root_path.empty() ? p.label : p.label + u"(" + root + u")";
        kit::value m = kit::value::map();
        // Numbers the rows after sorting; disk_index and part_index are what identify the
        // partition in the snapshot.
        m.set_item("index", kit::value::integer(index++));
        m.set_item("disk_index", kit::value::integer(e.disk_index));
        m.set_item("part_index", kit::value::integer(p.index));
        m.set_item("drive", kit::value::string(p.root_path));
        m.set_item("name", kit::value::string(name));
        m.set_item("noname", kit::value::boolean(p.noname));
        // The partition's length, which also caps the used count of an unmounted file system: 1200
        // used on a length of 1000 is listed as 1000.
        const uint64_t total = p.part->length;
        m.set_item("space_total", text(std::to_string(total)));
        // Where no mounted file system can be asked, the file system itself says.
        const uint64_t used = p.mounted || !p.unmounted_used ? total - p.free_bytes : std::min(*p.unmounted_used, total);
        m.set_item("space_use", text(std::to_string(used)));
        m.set_item("type", kit::value::integer(p.drive_type));
        m.set_item("format", text(format_of(p.part->kind)));
        m.set_item("unable", kit::value::boolean(p.valid));
        m.set_item("icon", text(icon_of(p)));
        m.set_item("is_encrypted", kit::value::boolean(p.encrypted));
        m.set_item("is_unlocked", kit::value::boolean(p.unlocked));
        m.set_item("mount_point", text(p.mount_point));
        list.append(m);
    }
    return list;
}

// The disks must be listed first, because that stores the snapshot the partitions are read from.
// done runs on the new thread, not on the caller's.
void disk_get_disks_parts_async(std::function<void(kit::value, kit::value)> done) {
    std::thread([done = std::move(done)] {
        kit::value disks = disk_get_disks();
        kit::value parts = disk_get_parts();
        if (done) done(disks, parts);
    }).detach();
}
