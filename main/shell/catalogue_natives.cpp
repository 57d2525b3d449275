/*
 * Answers the script pages' calls about the found files: the two lists, the two folder trees, the
 * ticks and the reset after a scan. Flag 0 picks the main catalogue and its list, flag 1 the sub
 * ones. Once the frame is finished, most natives return an empty or zero result instead of
 * touching a catalogue, and native_return_scan sets that flag before it resets them. Long work
 * goes through run_request and reports back through script callbacks. Arguments are indexed
 * directly, so a caller has to pass as many as the native reads.
 */
#include "main/shell/catalogue_natives.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "main/disks/engine_pairs.h"
#include "main/recovery/recovery_writers.h"
#include "main/scan/found_sources.h"
#include "main/scan/scan_control.h"
#include "main/shell/file_node_value.h"
#include "main/shell/script_args.h"
#include "main/shell/script_value_helpers.h"
#include "main/store/catalogue_search.h"
#include "main/store/catalogue_views.h"
#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"
#include "platform/base/utf_convert.h"

using kit::value;
using args_t = std::vector<value>;

namespace {

// Any flag other than 0 means the sub catalogue, so the value is not checked here.
file_tree& catalogue(int flag) { return flag == 0 ? main_catalogue() : sub_catalogue(); }

// Sent as text so that 64-bit values keep all their digits: a size of 5000000000 would not fit the
// 32-bit integers used for keys and counts.
value decimal(uint64_t v) { return value::from_utf8(std::to_string(v)); }

// A list's change notice as the page hears it: the callback with whether
// the list holds search results. Nothing listens when it is no function.
list_notice list_notice_of(const value& callback) {
    if (!callback.is_function()) return {};
    return [callback](bool search) { callback.call1(value::boolean(search)); };
}

// Climbs the parent links and appends on the way, so the page gets the node itself first and its
// topmost ancestor last. A node the tree does not know gives an empty array.
value node_path(file_tree& tree, uint32_t node) {
    value path = value::array();
    for (auto info = tree.info(node); info; info = tree.info(info->parent)) {
        value m = value::map();
        // The cast keeps all 32 bits: a handle above 2147483647 reaches the page as a negative
        // key, and the natives' cast back to uint32_t restores it.
        m.set_item("key", value::integer(static_cast<int32_t>(info->handle)));
        m.set_item("node", value::string(info->name));
        m.set_item("level", value::integer(info->level));
        if (auto alias = tree.alias_of(info->handle)) {
            value a = value::map();
            a.set_item("name", value::string(alias->display_name));
            a.set_item("icon", value::string(alias->icon_path));
            m.set_item("alias", a);
        }
        path.append(m);
        // A parent of 0 marks the top of the tree, so 0 is not looked up as a parent.
        if (info->parent == 0) break;
    }
    return path;
}

value tree_row(file_tree& tree, int32_t row) {
    // A page may ask with an old row count, so a row out of range, like a node without info below,
    // gives undefined rather than an error.
    if (row < 0 || row >= tree.row_count()) return {};
    const uint32_t node = tree.node_at(row);
    auto info = tree.info(node);
    if (!info) return {};
    value m = value::map();
    m.set_item("key", value::integer(static_cast<int32_t>(node)));
    m.set_item("name", value::string(info->name));
    m.set_item("count", value::integer(info->count));
    m.set_item("level", value::integer(info->level));
    m.set_item("checked", value::boolean(info->all_ticked()));
    m.set_item("partial", value::boolean(info->partly_ticked()));
    // Left out for a node without children, so the page can tell a leaf from a folder that is
    // merely closed.
    if (info->child_count != 0) m.set_item("expanded", value::boolean(info->expanded));
    if (auto alias = tree.alias_of(node)) {
        value a = value::map();
        a.set_item("name", value::string(alias->display_name));
        a.set_item("icon", value::string(alias->icon_path));
        m.set_item("alias", a);
    }
    return m;
}

// A file row of the list export: the record map without "checked".
value export_map(const file_node& r) {
    value m = value::map();
    m.set_item("key", value::integer(r.key));
    m.set_item("disk", value::integer(r.disk));
    m.set_item("part", value::integer(r.part));
    m.set_item("name", value::string(r.name));
    m.set_item("date", value::string(base::text_to_utf16(r.date)));
    m.set_item("size", decimal(r.size));
    m.set_item("ext", value::string(r.ext));
    m.set_item("type", value::string(r.type));
    m.set_item("path", value::string(r.path));
    m.set_item("raw_path", value::string(r.raw_path));
    m.set_item("from", value::integer(r.from));
    m.set_item("inode", decimal(r.inode));
    m.set_item("img_offset", decimal(r.img_offset));
    m.set_item("src", value::string(r.src));
    m.set_item("folder", value::boolean(r.folder));
    m.set_item("realname", value::string(r.realname));
    return m;
}

value order_by(frame& f, const args_t& a, sort_column key) {
    if (f.finished) return {};
    const bool ascending = as_flag(a[0]);
    // Column and direction are set inside one change, so the new column is never paired with the
    // old direction.
    change_both_options([&](list_options& o) {
        o.sort_key = key;
        o.ascending = ascending;
    });
    return {};
}

// Node keys of "main" and "sub" are counted apart and may coincide, so a
// tree's own functions look in their own catalogue first.
uint32_t tick_folder(int first, uint32_t key, bool on) {
    tick_set& ticks = record_ticks();
    // With first = 1 this tries catalogue 1, then 0. Only the first catalogue that knows the key
    // is used; when neither does, no tick changes and the current count is the answer.
    for (int flag : {first, 1 - first})
        if (catalogue(flag).info(key)) return static_cast<uint32_t>(ticks.set_folder(catalogue(flag), key, on));
    return static_cast<uint32_t>(ticks.count());
}

// Read like std::stoull: leading blanks skipped, digits up to the first
// other character.
uint64_t read_u64_text(const std::string& text) {
    // Blanks are skipped only in front: " 42x" gives 42, while "x42", "-1" and a text of blanks
    // throw invalid_argument.
    std::size_t i = text.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("invalid stoull argument");
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        // Checked before multiplying, as v * 10 + d would wrap silently. With v at
        // 1844674407370955161 a last digit of 5 passes and gives UINT64_MAX; with 6 the quotient
        // is one lower, so it throws.
        if (v > (UINT64_MAX - d) / 10) throw std::out_of_range("stoull argument out of range");
        v = v * 10 + d;
    }
    return v;
}

// One fixed folder of a tree: the number that goes into its path, the translation key of its name
// and the path of its icon.
struct state_folder {
    int number;
    const char* key;
    const char* icon;
};

// The numbers are part of the folder paths, so a record filed under such a folder must use the
// same number and text. Titled records, for instance, go under "//4. " by the description in
// title_extraction.h.
constexpr state_folder main_folders[] = {
    {1, "NAT_DDRECENT", "img/scan/folder_recent.png"},    {2, "NAT_DDELETED", "img/scan/folder_del_big.png"},
    {3, "NAT_DONPATH", "img/scan/folder_nopath_big.png"}, {4, "NAT_DHASTAG", "img/scan/folder_tag_big.png"},
    {5, "NAT_DNONAME", "img/scan/folder_raw_big.png"},    {6, "NAT_DRECYCLE", "img/scan/folder_recycle_big.png"},
};
// Numbered from 1 again: these paths belong to the sub catalogue, so they do not clash with the
// main folders of the same number.
constexpr state_folder sub_folders[] = {
    {1, "NAT_GCAMERA", "img/scan/catalog_camera.png"},      {2, "NAT_GIMAGE", "img/scan/catalog_image.png"},
    {3, "NAT_GDOCUMENT", "img/scan/catalog_document.png"},  {4, "NAT_GAUDIO", "img/scan/catalog_audio.png"},
    {5, "NAT_GVIDEO", "img/scan/catalog_video.png"},        {6, "NAT_GARCHIVE", "img/scan/catalog_archive.png"},
    {7, "NAT_GPROGAME", "img/scan/catalog_executable.png"}, {8, "NAT_GOTHERS", "img/scan/catalog_other.png"},
};

template <std::size_t N>
void add_state_folders(file_tree& tree, const state_folder (&rows)[N]) {
    for (const state_folder& r : rows) {
        // Translated when the tree is loaded, and used both as the shown name and inside the path.
        // If row 1 translates to "Recent", its path is "//1. Recent/". A different text therefore
        // means a different path, not just another label.
        const std::u16string text = translate_key(r.key);
        const std::u16string path = u"//" + base::text_to_utf16(std::to_string(r.number)) + u". " + text + u"/";
        tree.add_alias_folder(path, text, base::text_to_utf16(r.icon));
    }
}

// A stopped scan ends within seconds; this only keeps a driver stuck in an
// engine from holding the window for ever.
constexpr std::chrono::milliseconds scan_end_limit = std::chrono::minutes(1);

// The tick list as the pages read it.
value check_files_map(std::vector<int32_t> keys, uint64_t total) {
    value m = value::map();
    m.set_item("data", value::int_array(std::move(keys)));
    m.set_item("size", decimal(total));
    return m;
}

}  // namespace

// --- file list ----------------------------------------------------------------

value native_set_dirlist_notify(frame& f, const args_t& a) {
    if (!f.finished) list_view(as_int(a[0])).set_notify(list_notice_of(a[1]));
    return value::integer(0);
}

value native_dirlist_set_root(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const auto key = static_cast<uint32_t>(as_int(a[1]));
    if (!list_view(as_int(a[0])).set_root(key)) return value::boolean(false);
    return value::integer(0);
}

value native_dirlist_set_root_async(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const int flag = as_int(a[0]);
    const auto key = static_cast<uint32_t>(as_int(a[1]));
    // Both lists leave their search and are marked dirty, although only the flagged one gets a new
    // root.
    for (int c : {0, 1}) {
        list_view(c).end_search();
        list_view(c).mark_dirty();
    }
    // Worked out before the request runs, so the page has the path at once while the list is still
    // being filled. Key 0 gets an empty path.
    value path = key == 0 ? value::array() : node_path(catalogue(flag), key);
    value done = a[2];
    // Numbered here, in the order the page asks: the threads may run in any.
    const uint64_t asked = list_view(flag).ask_root();
    // The frame is captured by reference, so it has to outlive the request. It is checked again
    // here because it may finish between the call and the run; done is called in both cases, so
    // the page is not left waiting.
    run_request([&f, flag, key, done, asked] {
        if (!f.finished) list_view(flag).set_root(key, asked);
        if (done.is_function()) done.call_with({});
    });
    return path;
}

value native_dirlist_size(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    return value::integer(static_cast<int32_t>(shown_list(as_int(a[0])).size()));
}

value native_dirlist_at(frame& f, const args_t& a) {
    if (f.finished) return {};
    const int32_t index = as_int(a[1]);
    // Tested before the cast, since -1 as a size_t would be a huge index.
    if (index < 0) return {};
    auto row = shown_list(as_int(a[0])).row_at(static_cast<std::size_t>(index));
    if (!row) return {};
    value m;
    file_node_to_value(*row, m);
    return m;
}

value native_get_dirlist(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const int flag = as_int(a[0]);
    value progress = a[1];
    value done = a[2];
    run_request([flag, progress, done] {
        // Taken when the request runs, not when the page asks, so changes made to the list in
        // between show up in the export.
        const std::vector<file_node> rows = shown_list(flag).export_rows();
        value out = value::array();
        const std::size_t n = rows.size();
        const std::size_t step = n < 50 ? 100 : n / 50;
        long last = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Folders are left out of the export but still count towards the progress, which is
            // measured over all rows.
            if (!rows[i].folder) out.append(export_map(rows[i]));
            const long p = static_cast<long>(static_cast<float>(i + 1) / static_cast<float>(n) * 100.0f);
            if (p != last && static_cast<std::size_t>(p) % step == 0 && progress.is_function())
                progress.call1(value::integer(static_cast<int32_t>(p)));
            last = p;
        }
        if (done.is_function()) done.call1(out);
    });
    // Says only that the request was handed over; the rows arrive through done.
    return value::boolean(true);
}

value native_dirlist_set_date_range(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const date_fields from = parse_date_time(std::u16string_view(as_text(a[0])));
    const date_fields to = parse_date_time(std::u16string_view(as_text(a[1])));
    // The bounds and the switch are set together, so the filter is never on with the previous
    // range.
    change_both_options([&](list_options& o) {
        o.date_from = from;
        o.date_to = to;
        o.date_filter = true;
    });
    return value::integer(0);
}

value native_dirlist_set_size_range(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (a[0].is_array())
        for (std::size_t i = 0; i < a[0].length(); ++i) {
            const value pair = a[0].get_item(i);
            // The cast to uint64_t wraps a negative number: -1 becomes 18446744073709551615.
            ranges.emplace_back(static_cast<uint64_t>(value_to_i64(value_element(pair, 0))),
                                static_cast<uint64_t>(value_to_i64(value_element(pair, 1))));
        }
    change_both_options([&](list_options& o) {
        // Copied rather than moved, so that the same lambda can fill a second set of options.
        o.size_ranges = ranges;
        o.size_filter = true;
    });
    return value::integer(0);
}

value native_dirlist_set_ignore_zero(frame& f, const args_t& a) {
    // This and the three natives below each write one flag and leave the others alone, so the
    // filters can be combined; native_clear_adv_filter drops all four at once.
    if (!f.finished) change_both_options([on = as_flag(a[0])](list_options& o) { o.ignore_zero = on; });
    return {};
}

value native_dirlist_set_ignore_temp(frame& f, const args_t& a) {
    if (!f.finished) change_both_options([on = as_flag(a[0])](list_options& o) { o.ignore_temp = on; });
    return {};
}

value native_dirlist_set_ignore_system(frame& f, const args_t& a) {
    if (!f.finished) change_both_options([on = as_flag(a[0])](list_options& o) { o.ignore_system = on; });
    return {};
}

value native_dirlist_set_ignore_cache(frame& f, const args_t& a) {
    if (!f.finished) change_both_options([on = as_flag(a[0])](list_options& o) { o.ignore_cache = on; });
    return {};
}

value native_clear_date_filter(frame& f, const args_t&) {
    // Only the switch goes off. The two dates stay in the options until
    // native_dirlist_set_date_range overwrites them; the size filter below keeps its ranges in the
    // same way.
    if (!f.finished) change_both_options([](list_options& o) { o.date_filter = false; });
    return {};
}

value native_clear_size_filter(frame& f, const args_t&) {
    if (!f.finished) change_both_options([](list_options& o) { o.size_filter = false; });
    return {};
}

value native_clear_adv_filter(frame& f, const args_t&) {
    if (!f.finished)
        change_both_options([](list_options& o) {
            o.ignore_zero = false;
            o.ignore_temp = false;
            o.ignore_system = false;
            o.ignore_cache = false;
        });
    return {};
}

value native_order_by_name(frame& f, const args_t& a) { return order_by(f, a, sort_name); }
value native_order_by_date(frame& f, const args_t& a) { return order_by(f, a, sort_date); }
value native_order_by_size(frame& f, const args_t& a) { return order_by(f, a, sort_size); }
value native_order_by_type(frame& f, const args_t& a) { return order_by(f, a, sort_type); }
value native_order_by_path(frame& f, const args_t& a) { return order_by(f, a, sort_path); }

value native_search_clear(frame&, const args_t&) {
    // Ends the search on both lists, so the page need not say which one it is showing.
    list_view(0).end_search();
    list_view(1).end_search();
    return {};
}

value native_search_files(frame& f, const args_t& a) {
    if (f.finished) return {};
    const std::u16string pattern = as_text(a[0]);
    // An empty pattern does not end a running search, and done is not called for it;
    // native_search_clear is the call for that.
    if (pattern.empty()) return {};
    std::function<void()> refreshed;
    // The lambda holds its own copy of the callback, as the argument vector is only borrowed for
    // this call. Without a function, refreshed stays empty.
    if (a[1].is_function()) refreshed = [action = a[1]] { action.call1(value::from_utf8("refresh")); };
    value done = a[2];
    run_request([pattern, refreshed, done] {
        // Searches the main catalogue and list 0 whichever tree the page is showing, as it passes
        // no flag.
        search_catalogue(main_catalogue(), list_view(0), record_ticks(), pattern, refreshed);
        if (done.is_function()) done.call_with({});
    });
    return {};
}

// --- ticks ----------------------------------------------------------------------

value native_check_file(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const auto n = record_ticks().set(static_cast<uint32_t>(as_int(a[0])), as_flag(a[1]));
    return value::integer(static_cast<int32_t>(n));
}

value native_dir_tree_check(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    // The main catalogue is tried first because the key comes from its tree;
    // native_class_tree_check starts with the sub catalogue for the same reason.
    return value::integer(static_cast<int32_t>(tick_folder(0, static_cast<uint32_t>(as_int(a[0])), as_flag(a[1]))));
}

value native_class_tree_check(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    return value::integer(static_cast<int32_t>(tick_folder(1, static_cast<uint32_t>(as_int(a[0])), as_flag(a[1]))));
}

value native_dir_tree_check_all(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    // Starts at the root handle of the main catalogue, so no key has to be looked up and the sub
    // catalogue is not tried.
    const auto n = record_ticks().set_folder(main_catalogue(), main_catalogue().root_handle(), as_flag(a[0]));
    return value::integer(static_cast<int32_t>(n));
}

value native_check_count(frame& f, const args_t&) {
    if (f.finished) return value::integer(0);
    return value::integer(static_cast<int32_t>(record_ticks().count()));
}

value native_get_check_files(frame& f, const args_t&) {
    // Left results offer nothing to recover; the reply keeps its shape, so a
    // page that reads "data" and "size" never meets a bare number.
    if (f.finished) return check_files_map({}, 0);
    tick_set& ticks = record_ticks();
    const uint64_t total = ticks.total_size();
    const std::vector<uint32_t> handles = ticks.handles();
    std::vector<int32_t> keys(handles.size());
    // Cast like the node keys, so the page can hand a key back to native_check_file, which casts
    // it to the same handle.
    std::transform(handles.begin(), handles.end(), keys.begin(), [](uint32_t h) { return static_cast<int32_t>(h); });
    return check_files_map(std::move(keys), total);
}

value native_check_folder(frame& f, const args_t& a) {
    if (f.finished) return {};
    const auto key = static_cast<uint32_t>(as_int(a[0]));
    // The page sends no flag, so the key is set for both lists. The record ticks are left alone,
    // and no new count is returned.
    folder_ticks(0).set(key, as_flag(a[1]));
    folder_ticks(1).set(key, as_flag(a[1]));
    return {};
}

// --- trees ----------------------------------------------------------------------

value native_dir_tree_root(frame& f, const args_t&) {
    if (f.finished) return value::integer(0);
    return value::integer(static_cast<int32_t>(main_catalogue().root_handle()));
}

value native_dir_tree_size(frame& f, const args_t&) {
    if (f.finished) return value::integer(0);
    return value::integer(main_catalogue().row_count());
}

value native_dir_tree_at(frame& f, const args_t& a) {
    if (f.finished) return {};
    return tree_row(main_catalogue(), as_int(a[0]));
}

value native_class_tree_root(frame& f, const args_t&) {
    if (f.finished) return value::integer(0);
    return value::integer(static_cast<int32_t>(sub_catalogue().root_handle()));
}

value native_class_tree_size(frame& f, const args_t&) {
    if (f.finished) return value::integer(0);
    return value::integer(sub_catalogue().row_count());
}

value native_class_tree_at(frame& f, const args_t& a) {
    if (f.finished) return {};
    return tree_row(sub_catalogue(), as_int(a[0]));
}

value native_tree_toggle(frame& f, const args_t& a) {
    if (f.finished) return value::integer(0);
    const auto key = static_cast<uint32_t>(as_int(a[0]));
    // The sub catalogue is tried only when the main one reports that it did not toggle the key.
    // Key 0 is ignored.
    if (key != 0 && !main_catalogue().toggle(key)) sub_catalogue().toggle(key);
    return value::integer(0);
}

value native_get_current_node(frame&, const args_t& a) {
    const int flag = as_int(a[0]);
    const uint32_t shown = list_view(flag).shown_node();
    // A shown node of 0 means there is none yet, and the page gets an empty path for it.
    return shown == 0 ? value::array() : node_path(catalogue(flag), shown);
}

value native_load_default_tree(frame&, const args_t& a) {
    file_tree& main = main_catalogue();
    file_tree& sub = sub_catalogue();
    // The page supplies the name and icon of the main root, while those of the sub root below are
    // fixed here and only its name is translated.
    main.set_alias(main.root_handle(), folder_alias{as_text(a[0]), as_text(a[1])});
    add_state_folders(main, main_folders);
    // Each list starts at the root of its own tree, which is what native_get_current_node reports
    // until another node is shown.
    list_view(0).set_shown_node(main.root_handle());
    sub.set_alias(sub.root_handle(), folder_alias{translate_key("NAT_GALLFILES"), u"img/scan/catalog_all.png"});
    add_state_folders(sub, sub_folders);
    list_view(1).set_shown_node(sub.root_handle());
    return {};
}

value native_return_scan(frame& f, const args_t&) {
    // Set before anything is stopped or emptied, so that natives called from now on return early
    // and a waiting root request skips its work.
    f.finished = true;
    if (f.scanning.load()) {
        // A scan left running would file its entries into the fresh
        // catalogues and the next scan would show them twice: stop it and
        // wait for its driver to end.
        scan_window w{f.scanning, f.finished, f.scan};
        stop_scan(w, false);
        // When the limit runs out, the fact is logged and the reset goes ahead, so the page gets
        // its reply in any case.
        if (!wait_scan_end(w, scan_end_limit)) spdlog::warn("return_scan: the scan did not end after its stop");
    }
    // Waits for every thread that reads the catalogues instead of sleeping.
    reset_catalogues();
    clear_found_sources();
    return {};
}

value native_dump_raw_file(frame&, const args_t& a) {
    const int disk = as_int(a[0]);
    const int part_index = as_int(a[1]);
    // Offset and size come as decimal text, the form in which decimal() sends them out. Text
    // without a leading digit throws here, before the dump starts.
    const uint64_t offset = read_u64_text(as_text8(a[2]));
    const uint64_t size = read_u64_text(as_text8(a[3]));
    const std::string path = as_text8(a[4]);
    const std::string failure = dump_raw_range(scan_pair(), disk, part_index, offset, size, path);
    // An empty failure text means success, so the page reads either "ok" or the reason.
    return value::from_utf8(failure.empty() ? "ok" : failure);
}
