#include "main/shell/scan_natives.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "main/builders/journal_entries.h"
#include "main/builders/ntfs_entries.h"
#include "main/builders/recycle_bin_walks.h"
#include "main/builders/result_builders.h"
#include "main/disks/disk_lists.h"
#include "main/disks/engine_pairs.h"
#include "main/disks/part_lookup.h"
#include "main/scan/scan_control.h"
#include "main/scan/scan_drivers.h"
#include "main/scan/scan_hooks.h"
#include "main/scan/title_extraction.h"
#include "main/shell/frame.h"
#include "main/shell/scan_page_events.h"
#include "main/shell/script_args.h"
#include "main/store/catalogues.h"
#include "main/store/path_functions.h"

namespace {

using kit::value;

scan_window window_of(frame& f) { return scan_window{f.scanning, f.finished, f.scan}; }

value arg(const std::vector<value>& a, std::size_t i) { return i < a.size() ? a[i] : value(); }

// The found, progress and done callbacks from argument first on.
std::shared_ptr<scan_event_sink> callbacks_of(const std::vector<value>& a, std::size_t first) {
    return page_scan_events(arg(a, first), arg(a, first + 1), arg(a, first + 2));
}

// A start that names no disk or partition: the box for the user, the
// refusal for the page; nothing starts.
value invalid_disk(frame& f) {
    if (kit::host* h = f.host()) {
        // The box waits for the user; the native answers at once.
        std::thread([h] { h->message_box("Invalid disk index or part index", "Error", kit::mb_icon_error); }).detach();
    }
    return value::from_utf8(R"({"errmsg": "Invalid disk"})");
}

// Whether the disk index names a disk of the last disk list, the list the
// whole-disk driver reads.
bool listed_disk(int disk_index) {
    const auto snap = listed_disks();
    return disk_index >= 0 && static_cast<std::size_t>(disk_index) < snap->disks.size();
}

// Starts come from threads of their own: one at a time, so two cannot both
// find no scan running.
std::mutex start_mutex;

// The key the page holds its pick by; empty when it sent none (an older
// page, a test), and then the indexes alone name the source.
std::string source_key(const value& v) { return v.is_string() ? as_text8(v) : std::string(); }

value recybin_scan(frame& f, std::shared_ptr<scan_event_sink> events) {
    if (f.scanning.load()) return value::from_utf8(R"({"errmsg": "disk_recybin_scan"})");
    install_result_builders();
    auto parts = collect_partitions();
    order_partitions(parts);
    scan_window w = window_of(f);
    begin_scan(w);
    start_recybin_driver(w, std::move(parts), std::move(events));
    return value::from_utf8("disk_recybin_scan");
}

}  // namespace

void install_result_builders() {
    static std::once_flag once;
    std::call_once(once, [] {
        scan_hooks h;
        h.totals = [] {
            file_tree& main = main_catalogue();
            return scan_totals{static_cast<uint64_t>(std::max(0, main.file_count())), main.total_size()};
        };
        h.fat_entry = &on_fat_entry;
        h.ntfs_entry = &on_ntfs_entry;
        h.raw_entry = &on_raw_entry;
        h.title_record = [](file_node& record) { add_found_record(record); };
        install_title_record_source({[](int32_t handle, file_node& record) {
                                         return file_node_from_blob(static_cast<uint32_t>(handle), record);
                                     },
                                     &get_file_ext, [] { return state_text(4, "NAT_DHASTAG"); }});
        h.walk_fat_dir = &walk_fat_dir;
        h.walk_exfat_dir = &walk_exfat_dir;
        h.recycle_item = [](const std::string& item, const std::u16string& root, bool folder) {
            add_recycle_bin_item(item, root, folder);
        };
        h.finder_entry = [](fs_finder::file_t file) { on_finder_entry(std::move(file)); };
        h.journal_entry = [](NTFS_USN usn, const td_func_tbl_t& td, void* volume, const part_t& p) {
            on_journal_entry(std::move(usn), td, volume, journal_target{p.disk_index, p.index, p.root_path});
        };
        h.settle_catalogues = [](std::chrono::milliseconds limit) { settle_catalogues(limit); };
        install_scan_hooks(std::move(h));
    });
}

value native_disk_undelete(frame& f, const std::vector<value>& a) {
    const int selection = as_int(arg(a, 0));
    const int disk_index = as_int(arg(a, 1));
    const int part_index = as_int(arg(a, 2));
    std::lock_guard<std::mutex> lock(start_mutex);
    if (!f.scanning.load()) f.finished = false;
    if (part_index == selection_recycle_bin) return recybin_scan(f, callbacks_of(a, 3));
    // The page's pick by what it is: a listing since may have moved it.
    const std::string key = source_key(arg(a, 6));
    int listed_at = disk_index;
    auto part =
        key.empty() ? find_part(disk_index, part_index) : find_part_by_key(key, disk_index, part_index, &listed_at);
    if (!part) return invalid_disk(f);
    if (!part->unlocked) return value::from_utf8(R"({"errmsg": "disk locked"})");
    // The guard comes first: a refused start leaves the running scan's flags alone.
    if (f.scanning.load()) return value::from_utf8(R"({"errmsg": "undeleting"})");
    f.finished = false;
    install_result_builders();
    scan_window w = window_of(f);
    begin_scan(w);
    start_scan_driver(w, listed_at, selection, std::move(part), callbacks_of(a, 3));
    return value::from_utf8(R"({"errmsg": "start undeleting"})");
}

value native_disk_whole_undelete(frame& f, const std::vector<value>& a) {
    std::lock_guard<std::mutex> lock(start_mutex);
    const std::string key = source_key(arg(a, 5));
    const int disk_index = key.empty() ? as_int(arg(a, 0)) : find_disk_by_key(key, as_int(arg(a, 0)));
    // Refused as disk_undelete refuses an unknown partition: a scan of no
    // disk would run its stages over nothing and report it done.
    if (!listed_disk(disk_index)) return invalid_disk(f);
    if (f.scanning.load()) return value::from_utf8(R"({"errmsg": "undeleting"})");
    f.finished = false;
    install_result_builders();
    scan_window w = window_of(f);
    begin_scan(w);
    start_whole_disk_driver(w, disk_index, callbacks_of(a, 2));
    return value::from_utf8(R"({"errmsg": "start undeleting"})");
}

value native_disk_recybin_scan(frame& f, const std::vector<value>& a) {
    std::lock_guard<std::mutex> lock(start_mutex);
    return recybin_scan(f, callbacks_of(a, 0));
}

value native_disk_stop(frame& f, const std::vector<value>&) {
    scan_window w = window_of(f);
    stop_scan(w, false);
    return value::from_utf8("disk_stop");
}

value native_disk_stop_rawscan(frame& f, const std::vector<value>&) {
    f.scan.clear_callbacks();
    stop_deep_scan(f.scan, false);
    return value::from_utf8("disk_stop_rawscan");
}

value native_disk_stop_recybin_scan(frame&, const std::vector<value>&) {
    return value::from_utf8("disk_stop_recybin_scan");
}

value native_disk_pause(frame& f, const std::vector<value>&) {
    pause_scan(f.scan);
    return value::from_utf8("");
}

value native_disk_resume(frame& f, const std::vector<value>&) {
    resume_scan(f.scan);
    return value::from_utf8("");
}

value native_set_path_filter(frame&, const std::vector<value>& a) {
    store_path_filter(as_text(arg(a, 0)));
    return value::from_utf8("");
}

value native_delete_file_count(frame&, const std::vector<value>&) {
    return value::integer(main_catalogue().file_count());
}
