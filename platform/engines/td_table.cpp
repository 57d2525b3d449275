// td_func_tbl_t: disks, volumes, opening partitions, directory
// listings, the NTFS deleted-record scan, reads by reference, folder paths.
// Every slot catches everything: the table is a C boundary.
#include "platform/engines/engine_tables.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/base/utf_convert.h"
#include "platform/engines/engine_disks.h"
#include "platform/engines/fs_volume.h"

namespace engines {
namespace {

// Scan state of this library. Written by the scan thread and by stop_scan from
// any thread: atomics. scan_volume is guarded by scan_mu.
std::atomic<bool> stop_requested{false};
std::atomic<uint64_t> progress_total{0};
std::atomic<uint64_t> progress_done{0};
std::atomic<engine_fat_cb> fat_cb{nullptr};
std::atomic<engine_ntfs_cb> ntfs_cb{nullptr};
std::atomic<engine_aux_cb> ntfs_aux{nullptr};
std::mutex scan_mu;
fs_volume* scan_volume = nullptr;  // the volume armed by the last root listing
bool scan_done = false;            // its deleted records were delivered

fs_volume* volume_of(engine_part* part, part_context* ctx) {
    if (ctx && ctx->volume && is_live_volume(ctx->volume->word2)) return static_cast<fs_volume*>(ctx->volume->word2);
    if (part && part->impl) {
        auto* p = static_cast<part_obj*>(part->impl);
        std::lock_guard lock(p->volume_mu);
        return p->volume.get();
    }
    return nullptr;
}

int32_t list_dir_thunk(engine_disk*, engine_part* part, part_context* ctx, uint32_t folder_id, engine_entry* head) try {
    fs_volume* v = volume_of(part, ctx);
    if (!v || !head) return -1;
    // The program sets scan_flag right before a file-system scan and then lists
    // the root: that starts a scan, so an older stop is dropped here and a stop
    // arriving from now on is kept for ntfs_after_root and fs_scan.
    if (ctx && ctx->scan_flag == 1 && folder_id == ctx->root_id) {
        std::lock_guard lock(scan_mu);
        stop_requested = false;
        scan_volume = v;
        scan_done = false;
    }
    return v->list_dir(folder_id, head) ? 0 : -1;
} catch (...) {
    return -1;
}

int32_t read_file_thunk(engine_disk*, engine_part* part, part_context* ctx, engine_entry* entry, engine_sink_fn sink,
                        void* user1, void* user2) try {
    fs_volume* v = volume_of(part, ctx);
    if (!v || !entry || !sink) return -1;
    const auto to_sink = [&](const void* data, size_t len) {
        sink(data, 1, uint32_t(len), user1, user2);
        return true;
    };
    // An NTFS entry that carries its found name is read as that name says:
    // "file:stream" is the file's named data stream.
    int64_t n = -1;
    if (v->kind() == ENGINE_KIND_NTFS && entry->name && entry->name[0]) {
        size_t len = 0;
        while (len < 4096 && entry->name[len]) ++len;
        n = v->read_named(entry->id, std::u16string_view(entry->name, len), entry->size, to_sink);
    } else {
        n = v->read(entry->id, entry->size, to_sink);
    }
    return n < 0 ? -1 : 0;
} catch (...) {
    return -1;
}

engine_list_node* list_disks_entry() try { return list_disks(); } catch (...) {
    return nullptr;
}
engine_list_node* list_volumes_entry(int32_t, int32_t) try { return list_volumes(); } catch (...) {
    return nullptr;
}
int32_t prepare_disk_entry(engine_disk* disk) { return disk && disk->impl ? 0 : -1; }
int32_t part_letter_entry(engine_part* part) { return part ? part->letter : ENGINE_LETTER_BAD; }

int32_t open_part_entry(engine_disk*, engine_part* part, part_context* ctx) try {
    if (!part || !part->impl || !ctx) return -1;
    auto* p = static_cast<part_obj*>(part->impl);
    if (p->rec.letter == ENGINE_LETTER_EXTENDED || p->rec.letter == ENGINE_LETTER_BAD) return -1;
    fs_volume* v;
    {
        std::lock_guard lock(p->volume_mu);
        if (!p->volume) {
            p->volume = fs_volume::open(partition_reader(p->disk, p->rec.start), p->rec.length, p->rec.kind);
        }
        v = p->volume.get();
    }
    if (!v) return -1;
    std::memset(ctx->folder_path, 0, sizeof ctx->folder_path);
    ctx->folder_path[0] = u'/';
    ctx->root_id = v->root_id();
    ctx->list_dir = &list_dir_thunk;
    ctx->read_file = &read_file_thunk;
    ctx->volume = v->object();
    return 0;
} catch (...) {
    return -1;
}

// Delivers the deleted records of an NTFS volume through the NTFS callback.
void deliver_ntfs(fs_volume* v) {
    engine_ntfs_cb cb = ntfs_cb.load();
    v->scan_deleted(
        [&](const ntfs_deleted& d) {
            if (d.inum > UINT32_MAX) return true;
            std::u16string path = base::utf8_to_utf16(d.path);
            engine_entry e{};
            e.next = e.prev = &e;
            e.name = path.data();
            e.id = uint32_t(d.inum);
            e.mode = d.dir ? ENGINE_MODE_DIR : ENGINE_MODE_FILE;
            e.size = d.size;
            auto clamp = [](int64_t t) { return int32_t(t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : t); };
            e.times[0] = clamp(d.crtime);
            e.times[1] = clamp(d.mtime);
            e.times[2] = clamp(d.atime);
            e.flags = ENGINE_FLAG_DELETED;
            if (cb) cb(&e);
            return !stop_requested.load();
        },
        stop_requested, progress_total, progress_done);
}

int32_t ntfs_after_root_entry(part_context* ctx, engine_entry*) try {
    fs_volume* v = volume_of(nullptr, ctx);
    if (!v || v->kind() != ENGINE_KIND_NTFS) return 0;
    {
        std::lock_guard lock(scan_mu);
        scan_volume = v;
        scan_done = true;
    }
    if (!stop_requested.load()) deliver_ntfs(v);
    return 0;
} catch (...) {
    return -1;
}

int32_t fs_scan_entry() try {
    fs_volume* v = nullptr;
    {
        std::lock_guard lock(scan_mu);
        if (scan_volume && !scan_done && scan_volume->kind() == ENGINE_KIND_NTFS) v = scan_volume;
        scan_done = true;
    }
    if (v && !stop_requested.load()) deliver_ntfs(v);
    // The scan is over: a stop it saw is consumed.
    stop_requested = false;
    return 0;
} catch (...) {
    return -1;
}

void set_fat_callback_entry(engine_fat_cb cb) { fat_cb = cb; }
void set_ntfs_callback_entry(engine_ntfs_cb cb, engine_aux_cb aux) {
    ntfs_cb = cb;
    ntfs_aux = aux;
}
void stop_scan_entry() { stop_requested = true; }

int64_t read_by_ref_entry(void* volume, uint64_t ref, engine_sink_fn sink, uint64_t length, void* sink_ctx) try {
    if (!volume || !sink || !is_live_volume(volume)) return -1;
    auto* v = static_cast<fs_volume*>(volume);
    return v->read(ref & 0xFFFFFFFFFFFFull, length, [&](const void* data, size_t len) {
        uint64_t took = 0;
        uint32_t r = sink(data, 1, uint32_t(len), sink_ctx, &took);
        return r != 0;  // a full sink ends the read
    });
} catch (...) {
    return -1;
}

uint64_t progress_total_entry() { return progress_total.load(); }
uint64_t progress_done_entry() { return progress_done.load(); }

engine_object* folder_path_entry(void* volume, uint64_t parent_ref) try {
    if (!volume || !is_live_volume(volume)) return nullptr;
    return static_cast<fs_volume*>(volume)->folder_path_object(parent_ref);
} catch (...) {
    return nullptr;
}

}  // namespace

// Designated in the table's order, so the compiler holds every entry to its
// slot; the slots left out stay null.
td_func_tbl_t td_table() {
    return {
        .list_disks = &list_disks_entry,                // 0
        .list_volumes = &list_volumes_entry,            // 1
        .prepare_disk = &prepare_disk_entry,            // 2
        .part_letter = &part_letter_entry,              // 4
        .open_part = &open_part_entry,                  // 5
        .ntfs_after_root = &ntfs_after_root_entry,      // 6
        .set_fat_callback = &set_fat_callback_entry,    // 7
        .set_ntfs_callback = &set_ntfs_callback_entry,  // 8
        .stop_scan = &stop_scan_entry,                  // 10
        .read_by_ref = &read_by_ref_entry,              // 11
        .progress_total = &progress_total_entry,        // 12
        .progress_done = &progress_done_entry,          // 13
        .fs_scan = &fs_scan_entry,                      // 14
        .folder_path = &folder_path_entry,              // 16
    };
}

}  // namespace engines
