/*
 * Loads an engine library with its helper and turns their chains of disks and partitions into
 * snapshots that callers share. A refresh builds the flat volume list first and then the disks,
 * whose lettered partitions are copies of flat entries. A pass in which the library and the
 * program's drive table disagree is repeated. The finished snapshot replaces the old one under a
 * mutex, so readers keep the lists they already hold. Partitions are opened later, on demand, and
 * open_alone reads a single path without touching the snapshot.
 */
#include "main/disks/disk_engine.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "main/disks/vfile_table.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_access.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "platform/os/process_info.h"

namespace {

constexpr std::size_t max_text_units = 261;

std::u16string letter_root(const std::string& letter) { return base::text_to_utf16(letter + ":\\"); }

// Keeps at most the first 261 UTF-16 units; shorter text passes unchanged.
std::u16string cut(std::u16string s) {
    if (s.size() > max_text_units) s.resize(max_text_units);
    return s;
}

// Volume facts of a lettered partition, as the drive table has them.
void apply_drive(part_t& p, const os::drive& d) {
    p.root_path = letter_root(d.letter);
    p.mount_point = d.mount_point;
    p.mounted = !d.mount_point.empty();
    p.free_bytes = d.free_bytes;
    p.unmounted_used = d.unmounted_used;
    p.drive_type = d.drive_type;
    p.encrypted = d.bitlocker;
    p.unlocked = !d.locked;
    // For other drive types the label and noname keep the values the entry already had.
    if (p.drive_type == 2 || p.drive_type == 3 || p.drive_type == 5 || p.drive_type == 10) {
        p.label = cut(base::text_to_utf16(d.label));
        p.noname = p.label.empty();
    }
    if (d.bitlocker && d.locked && p.label.empty()) p.label = u"BitLocker";
}

// The result points into table, so it is good only while that vector lives unchanged.
const os::drive* drive_by_letter(const std::vector<os::drive>& table, const std::u16string& letter) {
    const std::string l = base::utf16_to_utf8(letter);
    for (const auto& d : table)
        if (d.letter == l) return &d;
    return nullptr;
}

// Finds the drive of a partition whose disk has no letter in its device path. Path, start and
// length must all be equal; a partition that merely overlaps a drive does not match.
const os::drive* drive_by_extent(const std::vector<os::drive>& table, const char* disk_path, uint64_t start,
                                 uint64_t length) {
    if (!disk_path) return nullptr;
    for (const auto& d : table)
        if (d.disk_path == disk_path && d.offset == start && d.length == length) return &d;
    return nullptr;
}

// Calls f for each item that is not null. Nodes without an item still count towards the 4096, and
// a return inside f only moves on to the next node.
template <typename F>
void walk(engine_list_node* node, F&& f) {
    // Chains come from the libraries: never follow one forever.
    for (std::size_t guard = 0; node && guard < 4096; node = node->next, ++guard)
        if (node->item) f(node->item);
}

}  // namespace

bool is_whole_disk(const part_t& p) {
    // The compare is bounded by the size of the name field, so a name that fills it without a
    // terminator is not read past its end.
    return p.part && std::strncmp(p.part->name, ENGINE_WHOLE_DISK_NAME, sizeof p.part->name) == 0;
}

std::u16string device_path_drive(const char* device_path) {
    if (!device_path || std::strncmp(device_path, "\\\\.\\", 4) != 0) return {};
    const char* colon = std::strchr(device_path + 4, ':');
    if (!colon) return {};
    const std::ptrdiff_t at = colon - device_path;
    // The prefix takes four characters, so the colon stands at 5 after one letter ("\\.\C:") and
    // at 6 after two ("\\.\AA:"). Any other place is not a drive letter.
    if (at != 5 && at != 6) return {};
    return base::text_to_utf16(std::string(device_path + 4, colon));
}

disk_engine::disk_engine(std::string engine_name, std::string helper_name)
    : engine_name_(std::move(engine_name)), helper_name_(std::move(helper_name)) {
    const std::string folder = os::program_folder();
    // By absolute path only: a library search path never decides what runs.
    engine_module_ = dlopen((folder + "/lib" + engine_name_ + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!engine_module_) return;
    // The engine's table is fetched before the helper is loaded. If the helper then fails, the
    // engine library is closed again while td_ keeps its pointers into it, so the tables mean
    // something only when loaded() is true.
    auto td_export = reinterpret_cast<td_export_fn>(dlsym(engine_module_, ENGINE_TD_EXPORT));
    if (!td_export) return;  // the engine library stays loaded
    td_ = td_export(0);
    helper_module_ = dlopen((folder + "/lib" + helper_name_ + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!helper_module_) {
        dlclose(engine_module_);
        engine_module_ = nullptr;
        return;
    }
    auto helper_export = reinterpret_cast<helper_export_fn>(dlsym(helper_module_, ENGINE_HELPER_EXPORT));
    if (!helper_export) {
        dlclose(helper_module_);
        dlclose(engine_module_);
        helper_module_ = engine_module_ = nullptr;
        return;
    }
    helper_ = helper_export(0);
    // These exports may be absent: dlsym then gives null, and each pointer is tested before it is
    // called.
    add_image_[0] = reinterpret_cast<engine_add_image_fn>(dlsym(engine_module_, ENGINE_ADD_IMAGE_EXPORT));
    add_image_[1] = reinterpret_cast<engine_add_image_fn>(dlsym(helper_module_, ENGINE_ADD_IMAGE_EXPORT));
    open_disk_ = reinterpret_cast<engine_open_disk_fn>(dlsym(engine_module_, ENGINE_OPEN_DISK_EXPORT));
    ntfs_record_ = reinterpret_cast<engine_ntfs_record_fn>(dlsym(engine_module_, ENGINE_NTFS_RECORD_EXPORT));
    ntfs_live_name_ = reinterpret_cast<engine_ntfs_live_name_fn>(dlsym(engine_module_, ENGINE_NTFS_LIVE_NAME_EXPORT));
    if (helper_.init) helper_.init();
    if (helper_.set_vfile) helper_.set_vfile(vfile_table());
    // Set last, so a failure at an earlier step leaves it false. refresh then publishes empty
    // lists, and get_part and open_alone return nothing.
    loaded_ = true;
}

// Copies the pointer under the lock; the lists can then be read without it, because a refresh puts
// a new snapshot in place and leaves the old lists as they are.
std::shared_ptr<const disk_snapshot> disk_engine::snapshot() const {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    return snapshot_;
}

std::shared_ptr<part_t> disk_engine::get_part(int disk_index, int part_index) const {
    if (!loaded_ || disk_index < 0 || part_index < 0) return nullptr;
    // Both indexes are checked against this one snapshot, so a refresh in between cannot swap the
    // lists. They are positions in the disks' own lists, not in the flat one.
    auto snap = snapshot();
    if (static_cast<std::size_t>(disk_index) >= snap->disks.size()) return nullptr;
    const auto& parts = snap->disks[static_cast<std::size_t>(disk_index)].parts;
    if (static_cast<std::size_t>(part_index) >= parts.size()) return nullptr;
    return parts[static_cast<std::size_t>(part_index)];
}

int disk_engine::open(part_t& p) {
    std::lock_guard<std::mutex> lock(open_mutex_);
    // Status 0 is returned without another call, while a failed open is tried again each time. One
    // mutex serves all partitions of the pair, so their opens run one by one.
    if (p.open_status != 0 && td_.open_part) p.open_status = td_.open_part(p.disk, p.part, &p.context);
    return p.open_status;
}

// Serves two passes. With whole_disk false it makes the entries of one volume for the flat list;
// with whole_disk true it lists a disk, taking its lettered partitions from flat, which must be
// complete by then.
std::vector<std::shared_ptr<part_t>> disk_engine::list_parts(engine_disk* disk, int disk_index, bool whole_disk,
                                                             const std::vector<std::shared_ptr<part_t>>& flat,
                                                             const std::vector<os::drive>& table, bool& mismatch,
                                                             bool& answered) {
    std::vector<std::shared_ptr<part_t>> out;
    std::vector<uint64_t> starts;  // where on the disk each entry of out begins
    answered = true;
    if (!disk) return out;
    if (td_.prepare_disk) td_.prepare_disk(disk);
    if (!helper_.list_parts) return out;
    engine_list_node* chain = helper_.list_parts(disk);
    // Only a null chain counts as no answer. A null disk or a helper without list_parts gives an
    // empty list with answered still true.
    answered = chain != nullptr;
    if (!chain) return out;
    walk(chain, [&](void* item) {
        auto* ep = static_cast<engine_part*>(item);
        auto p = std::make_shared<part_t>();
        const std::u16string letter = device_path_drive(disk->device_path);
        if (!letter.empty()) {
            const os::drive* d = drive_by_letter(table, letter);
            // A device that came or went between the two tables moves the
            // letters: the label would be shown over another volume's data.
            if (!d || d->length != disk->size || d->kind != ep->kind) {
                mismatch = true;
                return;
            }
            apply_drive(*p, *d);
        } else if (const os::drive* d = drive_by_extent(table, disk->device_path, ep->start, ep->length)) {
            apply_drive(*p, *d);
        }
        p->disk_index = disk_index;
        p->disk = disk;
        p->part = ep;
        p->valid = true;
        // No root path means that no drive matched. Such an entry is dropped from the flat list
        // but may still be listed under its disk.
        if (p->root_path.empty()) {
            p->drive_type = 0;
            if (!whole_disk) return;
        }
        p->open_status = -1;
        if (td_.part_letter) {
            const int32_t l = td_.part_letter(ep);
            if (l == 'E' || l == 'X') return;
        }
        // A partition without a lettered file system (never formatted,
        // damaged, of a kind not read here) is listed as the disk's own
        // partition: its deep scan reads it alone.
        const bool whole = std::strncmp(ep->name, ENGINE_WHOLE_DISK_NAME, sizeof ep->name) == 0;
        const bool unlettered = !whole && p->root_path.empty();
        // Only a lettered partition in the disk pass gets beyond this block. The whole-disk entry
        // and unlettered partitions are listed with the disk's own pointers.
        if (!whole_disk || whole || unlettered) {
            if (unlettered) p->noname = true;
            p->index = static_cast<int>(out.size());
            out.push_back(std::move(p));
            starts.push_back(ep->start);
            return;
        }
        // Takes over the flat entry with the same root path, which keeps that entry's disk and
        // part pointers. If flat has none, for instance because the volume was a mismatch, the
        // partition is not listed.
        for (const auto& f : flat) {
            if (f->root_path != p->root_path) continue;
            auto copy = std::make_shared<part_t>(*f);
            copy->disk_index = disk_index;
            copy->index = static_cast<int>(out.size());
            // The copy starts unopened with a blank context of its own, so opening it leaves the
            // flat entry alone.
            copy->open_status = -1;
            copy->context = part_context{};
            out.push_back(std::move(copy));
            // The start comes from this disk's partition, not from the copied entry, so that the
            // sort below compares places on one disk.
            starts.push_back(ep->start);
        }
    });
    if (whole_disk) {
        // Disk order, whatever order the table keeps its entries in; the
        // "Whole disk" entry comes first in the chain and stays first.
        std::vector<std::size_t> order(out.size());
        // Positions are sorted, not entries, because out and starts run in parallel. Starts of 0,
        // 500 and 100 give the order 0, 2, 1. The stable sort keeps chain order where two entries
        // both start at 0.
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
        std::vector<std::shared_ptr<part_t>> sorted;
        sorted.reserve(out.size());
        for (std::size_t i : order) {
            sorted.push_back(std::move(out[i]));
            // Numbered anew so that index is again the position in the list, which is how get_part
            // looks an entry up.
            sorted.back()->index = static_cast<int>(sorted.size() - 1);
        }
        out = std::move(sorted);
    }
    return out;
}

// mismatch is only ever set here, never cleared, so one volume at odds marks the whole pass. The
// caller must hand it in as false.
std::shared_ptr<disk_snapshot> disk_engine::list_once(bool& mismatch) {
    auto snap = std::make_shared<disk_snapshot>();
    // The libraries list --image disks as the program does; the command
    // line is read after the pairs are built.
    for (const auto& image : os::disk_images())
        for (auto add : add_image_)
            if (add) add(image.c_str());
    // One table for the pass: a table rebuilt between two volumes could
    // differ from itself (a disk that stopped or started answering).
    const std::vector<os::drive> table = os::drive_table(os::disk_images());
    if (td_.list_volumes)
        walk(td_.list_volumes(1, 0), [&](void* item) {
            bool answered = true;
            for (auto& p : list_parts(static_cast<engine_disk*>(item), 0, false, {}, table, mismatch, answered)) {
                // list_parts numbers each volume's entries from 0; here they get their place in
                // the flat list. Two volumes with one entry each become 0 and 1.
                p->index = static_cast<int>(snap->parts.size());
                snap->parts.push_back(std::move(p));
            }
        });
    const std::vector<os::disk_info> system_disks = os::list_disks(os::disk_images());
    if (td_.list_disks)
        walk(td_.list_disks(), [&](void* item) {
            auto* ed = static_cast<engine_disk*>(item);
            disk_t d;
            d.index = static_cast<int>(snap->disks.size());
            bool answered = true;
            d.parts = list_parts(ed, d.index, true, snap->parts, table, mismatch, answered);
            d.engine = *ed;
            // Silent if the library flags it so or gave no chain for it.
            d.not_responding = (ed->flags & ENGINE_DISK_NOT_RESPONDING) != 0 || !answered;
            if ((ed->flags & ENGINE_DISK_NO_ACCESS) && ed->device_path) {
                const os::disk_access_state access = os::disk_access_of(ed->device_path);
                // A reason is named only when access was decided and refused; otherwise the code
                // is the one for not asked.
                d.no_access = access.decided && !access.granted ? os::disk_refusal_code(access.why)
                                                                : os::disk_refusal_code(os::disk_refusal::not_asked);
                // A disk that may not be read can look silent too, so the missing right takes the
                // place of that state.
                d.not_responding = false;
            }
            d.removable = false;
            for (const auto& disk : system_disks)
                if (ed->device_path && disk.device_path == ed->device_path) d.removable = disk.removable;
            d.encrypted = std::any_of(d.parts.begin(), d.parts.end(), [](const auto& p) { return p->encrypted; });
            snap->disks.push_back(std::move(d));
        });
    return snap;
}

// Counts itself as running, lists, and stores the result. Several refreshes may overlap; the last
// one to store decides what snapshot() gives.
std::shared_ptr<const disk_snapshot> disk_engine::refresh() {
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex_);
        ++refreshing_;
    }
    // Waiters learn of the end whatever way the listing ends.
    struct done_guard {
        disk_engine& e;
        ~done_guard() {
            {
                std::lock_guard<std::mutex> lock(e.snapshot_mutex_);
                --e.refreshing_;
            }
            e.refreshed_.notify_all();
        }
    } done{*this};
    auto snap = std::make_shared<disk_snapshot>();
    if (loaded_) {
        // Devices that come and go while the lists are built (a stick
        // plugged in) leave the two drive tables apart: list again on a
        // fresh table; a volume still at odds after that is left out.
        constexpr int tries = 4;
        // Stops at the first pass without a mismatch. If the fourth still has one, its lists are
        // kept as they are.
        for (int attempt = 0; attempt < tries; ++attempt) {
            bool mismatch = false;
            snap = list_once(mismatch);
            if (!mismatch) break;
            os::refresh_drive_table(os::disk_images());
        }
    }
    // Declared after done, so this lock is released before the guard's destructor takes the same
    // mutex; the other way round it would deadlock. The snapshot is also in place before the count
    // drops, so waiters find the new lists.
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    snapshot_ = snap;
    return snap;
}

bool disk_engine::wait_refreshed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(snapshot_mutex_);
    // True at once when the count is 0. A refresh whose thread has not yet raised the count is not
    // waited for.
    return refreshed_.wait_for(lock, limit, [this] { return refreshing_ == 0; });
}

std::optional<engine_ntfs_record> disk_engine::ntfs_record(void* volume, uint64_t record) const {
    engine_ntfs_record out{};
    // The volume and the export are tested before the call, and any result but 0 counts as
    // unreadable.
    if (!ntfs_record_ || !volume || ntfs_record_(volume, record, &out) != 0) return std::nullopt;
    return out;
}

int disk_engine::ntfs_live_name(void* volume, uint64_t folder, const std::u16string& name) const {
    if (!ntfs_live_name_ || !volume) return -1;
    return ntfs_live_name_(volume, folder, name.c_str());
}

// The entries belong to the caller alone: they enter no snapshot, and get_part cannot find them.
// They start unopened and can be passed to open.
std::vector<std::shared_ptr<part_t>> disk_engine::open_alone(const std::string& path) {
    std::vector<std::shared_ptr<part_t>> out;
    if (!loaded_ || !open_disk_ || !helper_.list_parts || path.empty()) return out;
    engine_disk* disk = open_disk_(path.c_str());
    if (!disk) return out;
    if (td_.prepare_disk) td_.prepare_disk(disk);
    walk(helper_.list_parts(disk), [&](void* item) {
        auto* ep = static_cast<engine_part*>(item);
        if (td_.part_letter) {
            const int32_t l = td_.part_letter(ep);
            if (l == ENGINE_LETTER_EXTENDED || l == ENGINE_LETTER_BAD) return;
        }
        auto p = std::make_shared<part_t>();
        p->index = -1;
        p->disk_index = -1;
        p->disk = disk;
        p->part = ep;
        p->valid = true;
        out.push_back(std::move(p));
    });
    return out;
}
