/*
 * Turns scan callbacks into catalogue records. The callbacks are plain functions, so they reach
 * the running scan through one atomic pointer, set by bind_builders; while it is null they do
 * nothing. Each callback builds a file_node with its path, type, time and source, then takes the
 * scan mutex and passes it to file_record, which adds it to the main catalogue and to the category
 * tree. The text and filter helpers are shared with the other builders.
 */
#include "main/builders/result_builders.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "main/scan/fast_scan.h"
#include "main/scan/found_sources.h"
#include "main/scan/title_extraction.h"
#include "main/store/catalogues.h"
#include "main/store/category_table.h"
#include "main/store/path_functions.h"
#include "main/store/shell_type_name.h"
#include "main/store/translation_hook.h"
#include "platform/base/utf_convert.h"
#include "platform/os/state_folder.h"

namespace {

std::atomic<scan_state*> bound{nullptr};

std::u16string type_text(const std::u16string& ext, std::string_view fallback_key) {
    if (ext.empty()) return translate_key(fallback_key);
    std::u16string t = shell_type_name(u"." + ext);
    return t.empty() ? translate_key(fallback_key) : t;
}

std::u16string scanned_root(scan_state& state) {
    auto p = state.current_part();
    return p ? p->root_path : std::u16string{};
}

void fill_scanned_indexes(scan_state& state, file_node& r) {
    auto p = state.current_part();
    r.disk = p ? p->disk_index : -1;
    r.part = p ? p->index : -1;
}

// UTC calendar text, no time-zone conversion; "/" when it cannot be made.
std::string utc_time_text(time_t t) {
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return "/";
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) == 0) return "/";
    return text;
}

// A hit's time; 0 gives "/".
std::string hit_time_text(uint32_t seconds) { return seconds == 0 ? "/" : utc_time_text(seconds); }

// The first byte of a hit's first run: where its bytes start on the disk.
uint64_t hit_offset(const engine_raw_hit& hit) {
    const engine_run* head = hit.runs;
    if (!head) return 0;
    // When the chain has more than its head, the first real run is head->next and the head is
    // passed over; a lone head is itself the run.
    if (head->next && head->next != head) return head->next->first;
    return head->first;
}

// Where a hit's bytes lie, run by run, in order. Chains come from the
// libraries: never follow one forever.
std::vector<byte_stretch> hit_stretch_list(const engine_raw_hit& hit) {
    std::vector<byte_stretch> out;
    const engine_run* head = hit.runs;
    if (!head) return out;
    const engine_run* run = head->next && head->next != head ? head->next : head;
    for (std::size_t guard = 0; run && guard < 4096; ++guard) {
        // Both ends are inclusive: runs 100-199 and 300-349 give {100, 100} and {300, 50}. A run
        // whose last is below its first is dropped.
        if (run->last >= run->first) out.push_back({run->first, run->last - run->first + 1});
        if (run == head || !run->next || run->next == head) break;
        run = run->next;
    }
    return out;
}

std::string bounded_text(const char* text, std::size_t limit) {
    if (!text) return {};
    // Reads at most limit characters, so a field filled to its end needs no closing zero.
    std::size_t n = 0;
    while (n < limit && text[n]) ++n;
    return std::string(text, n);
}

void append_list_line(const std::u16string& name) {
    const std::string path = os::state_file("list.txt");
    if (path.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    const std::string line = base::utf16_to_utf8(name) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

void fat_like_entry(engine_entry* entry, part_context* ctx, bool exfat) {
    if (!entry || !ctx) return;
    scan_state* s = builders_state();
    // builder_prologue comes before the filters, so entries dropped further down are counted too.
    if (!s || !builder_prologue(*s) || s->found_callback_cleared()) return;
    if (!(entry->flags & ENGINE_FLAG_DELETED) || (entry->mode & 0xF000) == 0x4000) return;
    std::u16string dir;
    for (std::size_t i = 0; i < 512 && ctx->folder_path[i]; ++i) dir.push_back(ctx->folder_path[i]);
    if (!match_path_filter(dir)) return;
    std::u16string name;
    if (entry->name)
        for (std::size_t i = 0; i < 512 && entry->name[i]; ++i) name.push_back(entry->name[i]);
    const std::u16string drive = drive_prefix(scanned_root(*s));
    std::u16string state = deleted_state_text();
    if (exfat && !dir.empty() && dir[0] != u'/') state += u" / ";
    std::u16string path = state + dir;
    // The root gives state plus "/" and "/docs" gives state plus "/docs/"; without the test the
    // root would end in two slashes.
    if (dir != u"/") path += u"/";
    file_node r;
    r.name = name;
    r.ext = get_file_ext(name);
    r.type = type_text(r.ext, exfat ? "FD_FILE" : "NAT_EFILEDESC");
    r.date = entry_time_text(entry->times[1], true);
    r.size = entry->size;
    r.raw_path = drive;
    r.from = 1;
    r.inode = entry->id;
    r.aux_text = state;
    fill_scanned_indexes(*s, r);
    std::lock_guard<std::mutex> lock(s->mutex);
    file_record(r, path);
}

}  // namespace

void bind_builders(scan_state& state) { bound = &state; }

void unbind_builders(scan_state& state) {
    scan_state* mine = &state;
    // Clears the pointer only if it still names this state, so a late unbind does not cut off a
    // newer scan. On a mismatch the call writes the current pointer into mine, which is why a
    // local is passed.
    bound.compare_exchange_strong(mine, nullptr);
}

scan_state* builders_state() { return bound.load(); }

bool builders_stopped() {
    scan_state* s = builders_state();
    // No bound scan counts as stopped, so walks end once the state is gone.
    return !s || s->stop.load();
}

std::u16string state_text(int number, std::string_view key) {
    // Number 2 gives "//2. " and the translated text; only 0 to 9 make a digit here.
    return u"//" + std::u16string(1, char16_t(u'0' + number)) + u". " + translate_key(key);
}
std::u16string deleted_state_text() { return state_text(2, "NAT_DDELETED"); }
std::u16string recycle_state_text() { return state_text(6, "NAT_DRECYCLE"); }

std::string entry_time_text(int32_t seconds, bool wall_clock) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Wall-clock times are local times read as if UTC, and local time can run 14 hours ahead of
    // UTC; 15 hours leaves the same one hour of slack as for true UTC times. Zero, negative and
    // later times give "/".
    const int64_t ahead = wall_clock ? 15 * 3600 : 3600;
    if (seconds <= 0 || int64_t{seconds} > now + ahead) return "/";
    return utc_time_text(seconds);
}

void store_path_filter(std::u16string_view text) {
    std::u16string t(text);
    replace_all(t, u"\\", u"/");
    if (scan_state* s = builders_state()) s->set_path_filter(std::move(t));
}

std::u16string path_filter() {
    scan_state* s = builders_state();
    return s ? s->path_filter() : std::u16string{};
}

bool match_path_filter(std::u16string_view path) {
    const std::u16string filter = path_filter();
    if (filter.empty()) return true;
    // These three are keywords, not patterns: they match a path holding any special folder. Other
    // text is looked for as a plain, case-sensitive substring, asterisks included.
    if (filter == u"*wechat*" || filter == u"*office*" || filter == u"*download*") {
        for (const auto& folder : special_folder_list())
            if (!folder.empty() && path.find(folder) != std::u16string_view::npos) return true;
        return false;
    }
    return path.find(filter) != std::u16string_view::npos;
}

// The caller must hold the scan mutex. A handle of 0 is taken as nothing added, and the category
// tree is then left alone.
uint32_t file_record(file_node& record, std::u16string_view path) {
    record.path = std::u16string(path);
    const uint32_t handle = main_catalogue().add(record, path);
    std::u16string ext = record.ext;
    if (handle != 0) add_to_category_tree(handle, ext);
    return handle;
}

bool builder_prologue(scan_state& state) {
    ++state.scanned_entry_count;
    state.wait_while_paused();
    // Read after the wait, so a stop given during a pause is seen.
    return !state.stop.load();
}

void on_fat_entry(engine_entry* entry, part_context* ctx) { fat_like_entry(entry, ctx, false); }
void on_exfat_entry(engine_entry* entry, part_context* ctx) { fat_like_entry(entry, ctx, true); }

void on_finder_entry(fs_finder::file_t file) {
    scan_state* s = builders_state();
    if (!s) return;
    std::u16string rel = file.relative_path;
    replace_all(rel, u"\\", u"/");
    const std::u16string state = deleted_state_text();
    const std::u16string parent = parent_folder(rel);
    file_node r;
    r.disk = r.part = -1;
    r.name = file_name_of(rel);
    r.ext = get_file_ext(rel);
    r.type = type_text(r.ext, "NAT_EFILEDESC");
    r.raw_path = parent;
    r.date = file.time;
    r.size = file.size;
    r.from = 4;
    r.inode = static_cast<uint64_t>(-2);
    r.src = file.full_path;
    r.aux_text = state + u"/";
    std::lock_guard<std::mutex> lock(s->mutex);
    file_record(r, state + parent + u"/");
}

void on_raw_entry(engine_raw_hit* hit) {
    scan_state* s = builders_state();
    if (!hit || !s) return;
    // The deep-scan callback waits first and counts afterwards.
    s->wait_while_paused();
    ++s->scanned_entry_count;
    if (s->stop.load() || s->found_callback_cleared()) return;
    const std::u16string ext = base::text_to_utf16(bounded_text(hit->ext, 64));
    std::u16string rest = file_name_of(base::text_to_utf16(bounded_text(hit->name, sizeof hit->name)));
    // The first character is dropped: "f123.jpg" with extension "jpg" is filed as "jpg_123.jpg".
    if (!rest.empty()) rest.erase(0, 1);
    const std::u16string state = state_text(5, "NAT_DNONAME") + u"/";
    file_node r;
    r.name = ext + u"_" + rest;
    r.ext = ext;
    r.type = shell_type_name(u"." + ext);
    r.date = hit_time_text(hit->time);
    r.size = hit->size;
    r.raw_path = scanned_root(*s).substr(0, 2);
    r.from = 3;
    r.inode = static_cast<uint64_t>(-1);
    r.img_offset = hit_offset(*hit);
    r.aux_text = state;
    // Must come before register_hit_stretches, which is given disk and part.
    fill_scanned_indexes(*s, r);
    // One run is already described by img_offset and size; only a split hit needs its list.
    if (auto stretches = hit_stretch_list(*hit); stretches.size() > 1)
        register_hit_stretches(r.disk, r.part, r.img_offset, std::move(stretches));
    std::lock_guard<std::mutex> lock(s->mutex);
    const uint32_t handle = file_record(r, state + ext + u"/");
    if (handle != 0) queue_title_extraction(static_cast<int32_t>(handle));
    if (s->log_list_enabled.load()) append_list_line(r.name);
}

void add_found_record(file_node record) {
    scan_state* s = builders_state();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    // A copy is needed: file_record takes a view and assigns record.path from it, which could free
    // the text the view points to before add reads it.
    const std::u16string path = record.path;
    file_record(record, path);
}
