/*
 * Builds the disk and partition lists for the pages and attaches to each entry the key by which a
 * page later names its pick. The rows come from the list functions, the keys from the snapshot of
 * the same listing, matched by position and then checked. Disks must be listed before partitions,
 * because the partitions are those of the last disk list. The lists can be fetched in the caller's
 * thread, on a detached one, or ahead of time by the start-up thread, whose result is handed over
 * once through first_list.
 */
#include "main/shell/disk_list_natives.h"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "main/disks/disk_lists.h"
#include "main/disks/part_lookup.h"
#include "main/shell/disk_access_check.h"

namespace {

using kit::value;

value text(const std::string& s) { return value::from_utf8(s); }
value decimal(uint64_t v) { return text(std::to_string(v)); }

value disk_map(const disk_row& d) {
    value m = value::map();
    m.set_item("name", text(d.name));
    m.set_item("size", decimal(d.size));
    m.set_item("index", value::integer(d.index));
    // The same number as "index", under the name the partition maps use for their disk.
    m.set_item("disk_index", value::integer(d.index));
    m.set_item("removable", value::boolean(d.removable));
    m.set_item("is_encrypted", value::boolean(d.encrypted));
    m.set_item("is_unlocked", value::boolean(d.unlocked));
    m.set_item("not_responding", value::boolean(d.not_responding));
    m.set_item("no_access", text(d.no_access));
    return m;
}

value part_map(const part_row& p) {
    value m = value::map();
    m.set_item("index", value::integer(p.index));
    m.set_item("disk_index", value::integer(p.disk_index));
    m.set_item("part_index", value::integer(p.part_index));
    m.set_item("drive", value::string(p.drive));
    m.set_item("name", value::string(p.name));
    m.set_item("noname", value::boolean(p.noname));
    m.set_item("space_total", decimal(p.space_total));
    m.set_item("space_use", decimal(p.space_use));
    m.set_item("type", value::integer(p.type));
    m.set_item("format", text(p.format));
    m.set_item("unable", value::boolean(p.unable));
    m.set_item("icon", text(p.icon));
    m.set_item("is_encrypted", value::boolean(p.encrypted));
    m.set_item("is_unlocked", value::boolean(p.unlocked));
    m.set_item("mount_point", text(p.mount_point));
    return m;
}

// The keys the pages hold a pick by. A row and the listed entry it came from
// are paired by position; a listing made meanwhile by another request shows
// as a pair that disagrees, and gives no key rather than another disk's.
std::string listed_disk_key(const disk_snapshot& snap, const disk_row& row) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (row.index < 0 || static_cast<std::size_t>(row.index) >= snap.disks.size()) return {};
    const disk_t& d = snap.disks[static_cast<std::size_t>(row.index)];
    if (d.engine.size != row.size) return {};
    return disk_key(d.engine);
}

// The result points into snap and is valid only as long as that snapshot; null means the row and
// the snapshot do not agree.
const part_t* listed_part(const disk_snapshot& snap, const part_row& row) {
    if (row.disk_index < 0 || static_cast<std::size_t>(row.disk_index) >= snap.disks.size()) return nullptr;
    const auto& parts = snap.disks[static_cast<std::size_t>(row.disk_index)].parts;
    if (row.part_index < 0 || static_cast<std::size_t>(row.part_index) >= parts.size()) return nullptr;
    const part_t* p = parts[static_cast<std::size_t>(row.part_index)].get();
    // Length and root path must both match, as a position alone would also fit a partition of a
    // newer listing.
    if (!p || !p->part || p->part->length != row.space_total || p->root_path != row.drive) return nullptr;
    return p;
}

// The first list's hand-over; its thread writes the lists, the first request
// takes them (or leaves its callback for the thread to call).
struct first_list {
    std::mutex mutex;  // guards every field below
    bool started = false;
    bool ended = false;
    bool taken = false;
    value disks, parts;
    std::function<void(value, value)> waiting;
};

first_list& first() {
    static first_list* f = new first_list;  // never destroyed: its thread is never joined
    return *f;
}

}  // namespace

value disk_get_disks() {
    const std::vector<disk_row> rows = list_disks();
    if (rows.empty()) return {};
    // Taken after list_disks, so that it holds the listing the rows were made from.
    const auto snap = listed_disks();
    value list = value::array();
    for (const auto& d : rows) {
        value m = disk_map(d);
        m.set_item("source", text(listed_disk_key(*snap, d)));
        list.append(std::move(m));
    }
    return list;
}

value disk_get_parts() {
    const auto rows = list_parts();
    if (!rows) return value::from_utf8("");
    const auto snap = listed_disks();
    value list = value::array();
    for (const auto& p : *rows) {
        value m = part_map(p);
        const part_t* listed = listed_part(*snap, p);
        // A row that finds no partner stays in the list with empty keys, so the page still shows
        // it.
        m.set_item("source", text(listed ? part_key(*listed) : std::string()));
        m.set_item("disk_source", text(listed && listed->disk ? disk_key(*listed->disk) : std::string()));
        list.append(std::move(m));
    }
    return list;
}

void disk_get_disks_parts_async(std::function<void(value, value)> done) {
    std::thread([done = std::move(done)] {
        // Two statements rather than two call arguments, whose order of evaluation C++ leaves
        // open: the partitions need the disk list to be made first.
        value disks = disk_get_disks();
        value parts = disk_get_parts();
        if (done) done(disks, parts);
    }).detach();
}

value disk_ask_access(const std::string& key) {
    const auto snap = listed_disks();
    for (const auto& d : snap->disks) {
        // Only a disk that is still marked as not asked is a candidate. An unknown key, or a disk
        // already asked for, runs through the loop and gets the failed code below.
        if (d.no_access != os::disk_refusal_code(os::disk_refusal::not_asked) || !d.engine.device_path ||
            disk_key(d.engine) != key)
            continue;
        // On the UI thread the main loop keeps running inside this call, so other callbacks may
        // run before it returns.
        const os::disk_access_state state = ask_for_one_disk(d.engine.device_path);
        return text(state.granted ? std::string() : os::disk_refusal_code(state.why));
    }
    return text(os::disk_refusal_code(os::disk_refusal::failed));
}

void start_first_disk_list() {
    first_list& f = first();
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        // A second start is ignored, so there is one start-up listing at most.
        if (f.started) return;
        f.started = true;
    }
    try {
        std::thread([&f] {
            value disks = disk_get_disks();
            value parts = disk_get_parts();
            std::function<void(value, value)> waiting;
            {
                // The results and the ended flag are set, and the waiting callback taken, under
                // one lock. A request therefore either sees the finished lists or has left its
                // callback in time to be found here.
                std::lock_guard<std::mutex> lock(f.mutex);
                f.ended = true;
                f.disks = disks;
                f.parts = parts;
                waiting = std::move(f.waiting);
            }
            // Called after the lock is released, so a callback that asks for the first list again
            // cannot deadlock on the mutex.
            if (waiting) waiting(disks, parts);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the page's request lists as it always did.
        std::lock_guard<std::mutex> lock(f.mutex);
        f.started = false;
    }
}

bool take_first_disk_list(std::function<void(value, value)>& done, bool devices_changed) {
    first_list& f = first();
    value disks, parts;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (!f.started || f.taken) return false;
        // Set before the device check, so a list refused as stale is spent too and later requests
        // also list afresh.
        f.taken = true;
        // A list that may miss a device, or show one gone, is not handed over.
        if (devices_changed) return false;
        if (!f.ended) {
            // From here the listing thread owns the callback and will call it there, not on the
            // caller's thread.
            f.waiting = std::move(done);
            return true;
        }
        disks = std::move(f.disks);
        parts = std::move(f.parts);
    }
    if (done) done(std::move(disks), std::move(parts));
    return true;
}
