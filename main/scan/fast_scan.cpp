/*
 * Runs the stages of a scan: walking the user's special folders, reading one partition's
 * file-system records through the scan pair, and switching the deep-scan library's kinds on or off
 * by the filter text. A special-folder scan stores its folder list and mode first, then starts the
 * walkers and a detached thread that passes their files to the finder_entry hook. The fast scan
 * sets the engine's callbacks before it lists the root directory. The folder list and the current
 * walker group are shared under folders_mutex.
 */
#include "main/scan/fast_scan.h"

#include <glib.h>

#include <mutex>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "main/scan/file_type_filter.h"
#include "main/scan/scan_hooks.h"
#include "platform/base/utf_convert.h"
#include "platform/os/drive_table.h"

namespace {
std::mutex folders_mutex;  // guards folders and group
std::vector<std::u16string> folders;
std::shared_ptr<fs_finder::finder_group> group;

std::u16string user_dir(GUserDirectory which, const char* fallback) {
    const char* dir = g_get_user_special_dir(which);
    // GLib returns null for a folder the user has not configured; the fallback name under the home
    // directory is used then.
    if (dir) return base::text_to_utf16(dir);
    return base::text_to_utf16(std::string(g_get_home_dir()) + "/" + fallback);
}
}  // namespace

std::vector<std::u16string> special_folder_list() {
    std::lock_guard<std::mutex> lock(folders_mutex);
    return folders;
}

namespace {
std::u16string volume_relative(const std::u16string& native, const std::vector<os::drive>& table) {
    // The records a scan builds carry paths from their volume's root, so a
    // native folder loses the mount point of the lettered volume holding it
    // (the deepest one); a folder on no lettered volume is taken from "/".
    const std::string path = base::utf16_to_utf8(native);
    std::size_t best = 0;
    for (const auto& d : table) {
        std::string mp = d.mount_point;
        while (mp.size() > 1 && mp.back() == '/') mp.pop_back();
        // A volume mounted at "/" has nothing to strip, and a mount point no longer than the best
        // so far cannot be a deeper one.
        if (mp.size() <= 1 || mp.size() <= best) continue;
        // The match must end at a path separator: "/media/usb" holds "/media/usb/Docs", giving
        // "/Docs", but not "/media/usb2/Docs".
        if (path.compare(0, mp.size(), mp) == 0 && (path.size() == mp.size() || path[mp.size()] == '/'))
            best = mp.size();
    }
    if (best == 0) return native;
    // A folder that is itself the mount point becomes the volume's root.
    return path.size() == best ? u"/" : base::text_to_utf16(path.substr(best));
}
}  // namespace

void set_special_folders(const std::vector<std::u16string>& list) {
    std::vector<std::u16string> out;
    std::vector<os::drive> table;
    for (std::u16string p : list) {
        // Letter paths lose their drive; native paths their volume's mount point.
        if (p.size() >= 2 && p[1] == u':') {
            // "C:\Users\a" becomes "\Users\a" here and "/Users/a" after the separator loop below.
            p.erase(0, 2);
        } else if (!p.empty() && p[0] == u'/') {
            // The drive table is read only once a native path needs it, and outside the lock.
            if (table.empty()) table = os::drive_table();
            p = volume_relative(p, table);
        }
        for (auto& c : p)
            if (c == u'\\') c = u'/';
        out.push_back(std::move(p));
    }
    // The list is built completely before the lock is taken, so readers see either the old list or
    // the new one.
    std::lock_guard<std::mutex> lock(folders_mutex);
    folders = std::move(out);
}

std::shared_ptr<fs_finder::finder_group> current_finder_group() {
    std::lock_guard<std::mutex> lock(folders_mutex);
    return group;
}

// Every finder is added before the consumer starts; otherwise run could find all known finders
// done and return early. With an empty list it returns at once.
void start_finders(const std::vector<std::u16string>& list) {
    auto g = std::make_shared<fs_finder::finder_group>();
    for (const auto& path : list) g->add(fs_finder::finder::start(path, g));
    {
        std::lock_guard<std::mutex> lock(folders_mutex);
        // Published so that current_finder_group can reach this scan's walkers.
        group = g;
    }
    // The thread's own reference keeps the group alive even when a later scan replaces it.
    std::thread([g] {
        auto deliver = installed_scan_hooks().finder_entry;
        try {
            g->run([&](fs_finder::file_t f) {
                // Without a hook the entries are still taken and dropped, so the walkers' queues
                // drain and the group can finish.
                if (deliver) deliver(std::move(f));
            });
        } catch (...) {
            // A consumer that fails delivers nothing more; the group counts as stopped.
            g->set_stopped(true);
        }
    }).detach();
}

std::u16string documents_dir() { return user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }
std::u16string downloads_dir() { return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }

std::vector<std::u16string> special_folders_of(special_scan which) {
    const std::u16string docs = documents_dir();
    std::vector<std::u16string> messenger{docs + u"/WeChat Files", docs + u"/Tencent Files", docs + u"/WXWork"};
    std::vector<std::u16string> office{docs + u"/WPS Cloud Files", docs + u"/WPSDrive"};
    switch (which) {
    case special_scan::messenger: return messenger;
    case special_scan::office: return office;
    case special_scan::downloads: return {downloads_dir()};
    // "all" leaves the switch and joins the three lists below: 3 + 2 + 1 = 6 folders.
    case special_scan::all: break;
    }
    std::vector<std::u16string> all = messenger;
    all.insert(all.end(), office.begin(), office.end());
    all.push_back(downloads_dir());
    return all;
}

void scan_special_folders(scan_state& state, special_scan which, bool finished) {
    if (finished) return;
    auto list = special_folders_of(which);
    // The folders and the mode are set before the walkers start, because entries can be delivered
    // as soon as they run.
    set_special_folders(list);
    state.set_mode(scan_mode_folders);
    start_finders(list);
}

// Returns 0 whether or not anything was scanned; results arrive through the hooks, not the return
// value.
int run_fast_scan(engine_disk* disk, engine_part* part, part_context* ctx) {
    disk_engine& pair = scan_pair();
    if (!pair.loaded() || !part || !ctx) return 0;
    const td_func_tbl_t& td = pair.td();
    const scan_hooks& hooks = installed_scan_hooks();
    if (td.set_fat_callback) td.set_fat_callback(hooks.fat_entry);
    if (td.set_ntfs_callback) td.set_ntfs_callback(hooks.ntfs_entry, [] {});
    engine_entry listing{};
    // An empty circular list: the head points to itself both ways, and it lives only for this
    // call.
    listing.next = listing.prev = &listing;
    switch (part->kind) {
    case ENGINE_KIND_FAT12:
    case ENGINE_KIND_FAT16:
    case ENGINE_KIND_FAT32:
        if (hooks.walk_fat_dir) hooks.walk_fat_dir(disk, part, ctx, ctx->root_id, &listing);
        break;
    case ENGINE_KIND_EXFAT:
        if (hooks.walk_exfat_dir) hooks.walk_exfat_dir(disk, part, ctx, ctx->root_id, &listing);
        break;
    case ENGINE_KIND_NTFS:
        if (ctx->list_dir) ctx->list_dir(disk, part, ctx, ctx->root_id, &listing);
        // Gets the listing that list_dir has just filled, so it must come second.
        if (td.ntfs_after_root) td.ntfs_after_root(ctx, &listing);
        break;
    default: break;
    }
    // Also runs for kinds that have no directory listing above.
    if (td.fs_scan) td.fs_scan();
    return 0;
}

// Splits without trimming: "jpg,png" gives "jpg" and "png", while "jpg, png" keeps the space in "
// png", which then equals no kind named "png".
std::vector<std::string> file_filter_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

int apply_file_filter() {
    auto text = file_filter_text();
    // With no filter set, the library's own enabled flags stay as they are.
    if (!text) return 0;
    disk_engine& pair = scan_pair();
    if (!pair.loaded() || !pair.helper().kinds) return 0;
    const auto names = file_filter_names(*text);
    for (engine_kind_entry* k = pair.helper().kinds(); k && k->kind; ++k) {
        // The entry's kind is read through its first field, a pointer to the name. The list ends
        // at an entry whose kind is null.
        const char* name = *static_cast<const char* const*>(k->kind);
        bool on = false;
        for (const auto& n : names)
            if (name && n == name) on = true;
        // Every flag is overwritten, so a kind the filter does not name is turned off even if it
        // was on before.
        k->enabled = on ? 1 : 0;
    }
    return 0;
}

bool deep_scan_has_kinds() {
    disk_engine& pair = scan_pair();
    // When the kinds cannot be listed the answer is true, so a deep scan is not ruled out for lack
    // of information.
    if (!pair.loaded() || !pair.helper().kinds) return true;
    for (engine_kind_entry* k = pair.helper().kinds(); k && k->kind; ++k)
        if (k->enabled) return true;
    return false;
}
