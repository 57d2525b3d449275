/*
 * Builds the rows of a list page for one folder or a search, filters and sorts them, and publishes
 * them as snapshots that readers take by shared pointer under list_mutex_. The tree calls refresh,
 * which runs a folder pass or a search pass; a folder pass keeps its progress in state_ and merges
 * newly added files into the previous list. Setting a root, beginning a search and clearing all
 * raise generation_, and a pass that started under an older number cannot publish. Rows hold a
 * reference and a sort key, and whole records are fetched when a row is asked for.
 */
#include "main/store/file_list_view.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <thread>

#include "main/store/blob_fields.h"
#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"

// --- dates ------------------------------------------------------------------

namespace {

template <typename Char>
bool is_blank(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Formatted reads in the manner of a stream: blanks skipped before each field.
template <typename Char>
class field_reader {
public:
    explicit field_reader(std::basic_string_view<Char> text) : text_(text) {}

    // Reads an optional sign and decimal digits. On failure neither out nor the position after the
    // blanks changes, so "-" alone fails, and so does a number outside 32 bits.
    bool integer(int32_t& out) {
        skip_blanks();
        std::size_t i = pos_;
        bool negative = false;
        if (i < text_.size() && (text_[i] == '-' || text_[i] == '+')) negative = text_[i++] == '-';
        std::size_t digits = i;
        int64_t v = 0;
        bool overflow = false;
        for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i) {
            v = v * 10 + (text_[i] - '0');
            // Held at one past the maximum so that further digits cannot overflow 64 bits. The
            // value 2147483648 itself is not flagged here, because with a minus sign it is the
            // valid lowest number.
            if (v > int64_t{INT32_MAX} + 1) overflow = true, v = int64_t{INT32_MAX} + 1;
        }
        if (i == digits) return false;
        if (negative) v = -v;
        if (overflow || v > INT32_MAX || v < INT32_MIN) return false;
        out = static_cast<int32_t>(v);
        pos_ = i;
        return true;
    }
    // Consumes one character of whatever kind, so "2024-03" and "2024/03" read the same.
    bool separator() {
        skip_blanks();
        if (pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }

private:
    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }
    std::basic_string_view<Char> text_;
    std::size_t pos_ = 0;
};

template <typename Char>
date_fields parse_fields(std::basic_string_view<Char> text) {
    date_fields f{};
    field_reader<Char> in(text);
    // A separator goes before month, day, minute and second; day and hour
    // are parted by blanks alone.
    static constexpr bool separator_before[6] = {false, true, true, false, true, true};
    // "2024-03-05 14:30:00" gives 2024, 3, 5, 14, 30, 0. The separator must be taken first, or the
    // "-" would be read as a sign and the month become -3. Reading stops at the first field that
    // fails and leaves the rest zero: "2024-03" gives 2024, 3, 0, 0, 0, 0.
    for (std::size_t i = 0; i < f.size(); ++i) {
        int32_t v = 0;
        if ((separator_before[i] && !in.separator()) || !in.integer(v)) break;
        f[i] = v;
    }
    return f;
}

// Units whose ordinal order is the order of the six signed fields.
std::u16string date_key(const date_fields& f) {
    std::u16string key;
    key.reserve(12);
    for (int32_t v : f) {
        // Flipping the sign bit puts negative numbers below positive ones when compared unsigned:
        // -1 becomes 0x7FFFFFFF, 0 becomes 0x80000000. The high half goes first, so the year 2024
        // is stored as 0x8000, 0x07E8.
        const uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
        key.push_back(static_cast<char16_t>(u >> 16));
        key.push_back(static_cast<char16_t>(u & 0xFFFF));
    }
    return key;
}

bool is_tmp(const std::u16string& ext) {
    if (ext.size() != 3) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return lower(ext[0]) == u't' && lower(ext[1]) == u'm' && lower(ext[2]) == u'p';
}

// Compared without regard to ASCII case, as Windows names are.
bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool any_of_names(std::u16string_view name, std::initializer_list<std::u16string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::u16string_view n) { return same_name(name, n); });
}

// NTFS metadata files and folders, and the system's own files at a volume
// root; a named stream ("$Secure:$SDS") counts as its file.
bool is_system_name(std::u16string_view name) {
    name = name.substr(0, name.find(u':'));
    return any_of_names(name, {u"$MFT",         u"$MFTMirr",
                               u"$LogFile",     u"$Volume",
                               u"$AttrDef",     u"$Bitmap",
                               u"$Boot",        u"$BadClus",
                               u"$Secure",      u"$UpCase",
                               u"$Extend",      u"$Quota",
                               u"$ObjId",       u"$Reparse",
                               u"$UsnJrnl",     u"$RmMetadata",
                               u"$Repair",      u"$Txf",
                               u"$TxfLog",      u"$Tops",
                               u"$Deleted",     u"System Volume Information",
                               u"pagefile.sys", u"hiberfil.sys",
                               u"swapfile.sys"});
}

// Folders only browsers keep their caches in.
bool is_browser_cache_name(std::u16string_view name) {
    return any_of_names(name, {u"INetCache", u"Temporary Internet Files", u"cache2"});
}

// Cache folder names of browser engines, which hold caches only inside an
// application-data folder (elsewhere "Cache" may be the user's own).
bool is_engine_cache_name(std::u16string_view name) {
    return any_of_names(name, {u"Cache", u"Code Cache", u"GPUCache", u"Cache_Data", u"CacheStorage", u"ShaderCache",
                               u"GrShaderCache", u"DawnCache", u"DawnGraphiteCache", u"DawnWebGPUCache",
                               u"startupCache", u"jumpListCache", u"ScriptCache"});
}

bool is_app_data_name(std::u16string_view name) {
    return any_of_names(name, {u"AppData", u"Application Data", u"Local Settings"});
}

// The names of a found file's path: its folders (split at either slash) and its own name.
std::vector<std::u16string_view> path_names(const file_node& row) {
    // The views point into row's own strings, so row must outlive the result and stay unchanged.
    // "C:/a\b/" with the name "x.txt" gives "C:", "a", "b", "x.txt"; empty pieces from doubled or
    // leading slashes are skipped.
    std::vector<std::u16string_view> names;
    std::u16string_view rest = row.raw_path;
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(u"/\\");
        if (cut != 0) names.push_back(rest.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    names.push_back(row.name);
    return names;
}

}  // namespace

// The names must come in order from the root down, because the engine cache test depends on what
// was seen above.
bool hidden_by_path(const list_options& o, const std::vector<std::u16string_view>& names) {
    if (o.ignore_system && std::any_of(names.begin(), names.end(), is_system_name)) return true;
    if (!o.ignore_cache) return false;
    bool in_app_data = false;
    for (std::u16string_view n : names) {
        if (is_browser_cache_name(n) || (in_app_data && is_engine_cache_name(n))) return true;
        // Set after the test, so a name counts just for what lies below it: "AppData/Local/Cache"
        // is hidden, "Cache/AppData" is not.
        in_app_data = in_app_data || is_app_data_name(n);
    }
    return false;
}

date_fields parse_date_time(std::string_view text) { return parse_fields(text); }
date_fields parse_date_time(std::u16string_view text) { return parse_fields(text); }

// --- options, filters, rows -------------------------------------------------

void list_options::reset() {
    date_from = parse_date_time(std::string_view("1900-01-01 00:00:00"));
    date_to = parse_date_time(std::string_view("2300-01-01 00:00:00"));
    date_filter = false;
    size_filter = false;
    size_ranges.clear();
    ignore_zero = false;
    ignore_temp = false;
    ignore_system = false;
    ignore_cache = false;
    sort_key = sort_none;
    ascending = true;
}

bool passes_filters(const list_options& o, const file_node& row) {
    if (o.date_filter) {
        const date_fields d = parse_date_time(std::string_view(row.date));
        // Both ends are exclusive, compared field by field from the year on, so a file dated
        // exactly date_from is left out. A date that cannot be read parses as zeros and fails the
        // default range.
        if (!(o.date_from < d && d < o.date_to)) return false;
    }
    if (o.size_filter) {
        // Ranges include both ends. With the filter on and no range given, nothing passes.
        bool in_range = std::any_of(o.size_ranges.begin(), o.size_ranges.end(),
                                    [&](const auto& r) { return r.first <= row.size && row.size <= r.second; });
        if (!in_range) return false;
    }
    if (o.ignore_zero && row.size == 0) return false;
    if (o.ignore_temp && is_tmp(row.ext)) return false;
    if ((o.ignore_system || o.ignore_cache) && hidden_by_path(o, path_names(row))) return false;
    return true;
}

// Keeps just what sorting needs: the reference, the folder flag and one key chosen by sort_key. A
// list must be rebuilt when the sort key changes, since the other fields are not in its rows.
list_row make_row(uint32_t ref, const file_node& r, int32_t sort_key) {
    list_row row;
    row.ref = ref;
    row.folder = r.folder;
    switch (sort_key) {
    case sort_name: row.text = r.name; break;
    case sort_date: row.text = date_key(parse_date_time(std::string_view(r.date))); break;
    case sort_size: row.number = r.size; break;
    case sort_type: row.text = r.type; break;
    case sort_path: row.text = r.raw_path; break;
    default: break;
    }
    if (sort_key != sort_size) {
        // Packs the first eight UTF-16 units into two numbers, first unit highest, so most
        // comparisons need no string access. "ab" gives number 0x0061006200000000 and number2 0;
        // the zero padding puts "ab" before "abc".
        for (std::size_t i = 0; i < 8; ++i) {
            uint64_t& word = i < 4 ? row.number : row.number2;
            word = (word << 16) | (i < row.text.size() ? row.text[i] : 0);
        }
    }
    return row;
}

namespace {

// The fields the filters and the sort read: the name and the path as well
// while a path filter is on.
bool read_list_fields(const uint8_t* data, std::size_t size, const list_options& o, file_node& r) {
    if (!blob_list_fields(data, size, o.sort_key, r)) return false;
    if (!o.ignore_system && !o.ignore_cache) return true;
    // The record is reused from blob to blob and a read leaves unnamed texts as they were, so a
    // name or path not fetched here would be that of an earlier file. The one already read as the
    // sort key is not read twice.
    if (o.sort_key != sort_name && !blob_list_fields(data, size, sort_name, r)) return false;
    return o.sort_key == sort_path || blob_list_fields(data, size, sort_path, r);
}

auto row_order(int32_t sort_key, bool ascending) {
    return [sort_key, ascending](const list_row& a, const list_row& b) {
        // Descending order swaps the operands instead of negating the result: equal rows must
        // compare false both ways, or the sort's behaviour is undefined.
        const list_row& x = ascending ? a : b;
        const list_row& y = ascending ? b : a;
        // Sizes are decided by number alone. For texts the full string is compared when the first
        // eight units are equal.
        if (x.number != y.number || sort_key == sort_size) return x.number < y.number;
        if (x.number2 != y.number2) return x.number2 < y.number2;
        return x.text < y.text;
    };
}

}  // namespace

std::vector<list_row> rows_of(const blob_arena& arena, const std::vector<uint32_t>& handles, const list_options& o) {
    // Large folders are read on several cores, each part in handle order.
    constexpr std::size_t parallel_from = 65536;
    // hardware_concurrency may return 0 when the count is unknown, and the clamp turns that into
    // 1.
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t parts = handles.size() < parallel_from ? 1 : cores;
    std::vector<std::vector<list_row>> out(parts);
    auto read_part = [&](std::size_t p) {
        // Neighbouring parts share a bound, so no handle is lost or read twice: 100000 handles in
        // 8 parts give part 1 the range 12500 to 25000.
        const std::size_t from = handles.size() * p / parts, to = handles.size() * (p + 1) / parts;
        out[p].reserve(to - from);
        // One record per part, never shared between threads, and reused so that its strings keep
        // their storage.
        file_node record;
        arena.visit(handles.data() + from, to - from, [&](std::size_t i, const uint8_t* data, std::size_t size) {
            if (read_list_fields(data, size, o, record) && passes_filters(o, record))
                out[p].push_back(make_row(handles[from + i], record, o.sort_key));
        });
    };
    if (parts == 1) {
        read_part(0);
        return std::move(out[0]);
    }
    {
        // The closing brace joins the workers, so the parts are complete before they are gathered.
        // Each worker writes to its own element of out, which needs no lock.
        std::vector<std::jthread> workers;
        for (std::size_t p = 1; p < parts; ++p) workers.emplace_back(read_part, p);
        read_part(0);
    }
    std::size_t total = 0;
    for (const auto& v : out) total += v.size();
    // Joined in part order, which keeps the rows in handle order; an unsorted list is shown in
    // just that order.
    std::vector<list_row> rows = std::move(out[0]);
    rows.reserve(total);
    for (std::size_t p = 1; p < parts; ++p)
        rows.insert(rows.end(), std::make_move_iterator(out[p].begin()), std::make_move_iterator(out[p].end()));
    return rows;
}

void sort_rows(std::vector<list_row>& rows, int32_t sort_key, bool ascending) {
    // Any key outside this range leaves the rows in the order they came, which is how an unsorted
    // list keeps its order.
    if (sort_key < sort_name || sort_key > sort_path) return;
    const auto order = row_order(sort_key, ascending);
    // Large folders sort in parts on several cores, then merge: a sort
    // change on a million rows stays well under a second.
    constexpr std::size_t parallel_from = 65536;
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (rows.size() < parallel_from || cores < 2) {
        std::sort(rows.begin(), rows.end(), order);
        return;
    }
    std::vector<std::size_t> bounds;
    // One more bound than there are parts: part i runs from bounds[i] up to bounds[i + 1].
    for (std::size_t i = 0; i <= cores; ++i) bounds.push_back(rows.size() * i / cores);
    {
        std::vector<std::jthread> parts;
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
            parts.emplace_back([&, i] {
                std::sort(rows.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                          rows.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]), order);
            });
    }
    // Joins sorted runs pairwise, doubling their width in each round. With 6 parts the first round
    // makes 0-2, 2-4 and 4-6, the second makes 0-4 and leaves 4-6 alone, and the third merges 0-4
    // with 4-6; min keeps the upper bound inside the list.
    for (std::size_t width = 1; width < cores; width *= 2) {
        // Declared inside the loop so that a round's threads are joined before the next round
        // merges their results.
        std::vector<std::jthread> merges;
        for (std::size_t i = 0; i + width < cores; i += 2 * width) {
            const std::size_t lo = bounds[i], mid = bounds[i + width], hi = bounds[std::min(i + 2 * width, cores)];
            merges.emplace_back([&, lo, mid, hi] {
                std::inplace_merge(rows.begin() + static_cast<std::ptrdiff_t>(lo),
                                   rows.begin() + static_cast<std::ptrdiff_t>(mid),
                                   rows.begin() + static_cast<std::ptrdiff_t>(hi), order);
            });
        }
    }
}

// For a folder row the key is a tree node, not a blob handle. The tick state is not set here;
// row_at fills it in.
file_node folder_row(uint32_t handle, std::u16string name) {
    file_node row;
    row.key = static_cast<int32_t>(handle);
    row.name = std::move(name);
    row.type = translate_key("FD_FOLDER");
    row.folder = true;
    return row;
}

// --- the view ---------------------------------------------------------------

file_list_view::file_list_view(file_tree& tree, const tick_set& ticks)
    : tree_(tree), ticks_(ticks), current_(std::make_shared<snapshot>()) {
    // The tree keeps a callback holding this pointer, so the view must stay at its address for as
    // long as the tree can run a refresh.
    tree_.set_refresh([this](file_tree&) { refresh(); });
}

list_options file_list_view::options() const {
    std::lock_guard lock(options_mutex_);
    return options_;
}

void file_list_view::set_notify(list_notice callback) {
    std::lock_guard lock(list_mutex_);
    notify_ = std::move(callback);
}

void file_list_view::set_shown_node(uint32_t node) {
    std::lock_guard lock(list_mutex_);
    shown_ = node;
}

uint32_t file_list_view::shown_node() const {
    std::lock_guard lock(list_mutex_);
    return shown_;
}

std::vector<list_row> file_list_view::folder_rows(uint32_t node, const list_options& o, std::size_t max) const {
    // The path filters see a folder by the names from the root down to it.
    const bool by_path = o.ignore_system || o.ignore_cache;
    // Collected by climbing the parents and inserting at the front, which gives root-down order.
    // The climb ends at a node without a parent, so the root's own name is not among them.
    std::vector<std::u16string> above;
    if (by_path)
        for (auto info = tree_.info(node); info && info->parent; info = tree_.info(info->parent))
            above.insert(above.begin(), info->name);
    std::vector<list_row> rows;
    for (uint32_t child : tree_.children_of(node)) {
        // The limit applies before sorting: a limited call returns the first max visible children
        // in tree order, sorted among themselves, not the first max of the sorted folder.
        if (rows.size() >= max) break;
        auto info = tree_.info(child);
        if (!info) continue;
        if (by_path) {
            std::vector<std::u16string_view> names(above.begin(), above.end());
            names.push_back(info->name);
            if (hidden_by_path(o, names)) continue;
        }
        rows.push_back(make_row(child, folder_row(child, info->name), o.sort_key));
    }
    sort_rows(rows, o.sort_key, o.ascending);
    return rows;
}

uint64_t file_list_view::ask_root() {
    std::lock_guard lock(list_mutex_);
    // The number is drawn when an opening is asked for. Any later draw makes set_root refuse the
    // earlier number, however long its work took.
    return ++roots_asked_;
}

bool file_list_view::set_root(uint32_t node) { return set_root(node, ask_root()); }

bool file_list_view::set_root(uint32_t node, uint64_t asked) {
    if (node == 0 || !tree_.info(node)) return false;
    list_options o;
    {
        // Checked with the reset, so a superseded opening never resets the
        // options of the newer folder's list.
        std::lock_guard lock(list_mutex_);
        if (asked != roots_asked_) return false;
        change_options([&](list_options& opts) {
            opts.reset();
            o = opts;
        });
    }
    // A budget of 25 for the first screen: folders first, and a folder
    // budget spent in full leaves 24 folder rows and no files.
    constexpr std::size_t budget = 24;
    auto s = std::make_shared<snapshot>();
    s->rows = folder_rows(node, o, budget);
    if (s->rows.size() < budget) {
        std::vector<list_row> files;
        file_node record;
        // The filters run after the handles are taken, so the first screen may hold fewer rows
        // than the budget. The next folder pass builds the complete list.
        for (uint32_t h : tree_.files_of(node, 0, budget - s->rows.size())) {
            if (!file_node_from_blob(h, record) || !passes_filters(o, record)) continue;
            files.push_back(make_row(h, record, o.sort_key));
        }
        sort_rows(files, o.sort_key, o.ascending);
        std::move(files.begin(), files.end(), std::back_inserter(s->rows));
    }
    std::lock_guard lock(list_mutex_);
    // Tested again because the rows were built without the lock and a newer opening may have begun
    // meanwhile.
    if (asked != roots_asked_) return false;
    current_ = std::move(s);
    shown_ = node;
    // Makes a running pass fail to publish and the next one rebuild in full, replacing this short
    // list.
    ++generation_;
    return true;
}

std::size_t file_list_view::size() const {
    std::lock_guard lock(list_mutex_);
    return current_->rows.size();
}

// The meaning of ref depends on the list: an index into search_rows for a search, a tree node for
// a folder row, and a blob handle for a file. It returns false when the thing referred to is no
// longer there.
bool file_list_view::materialise(const snapshot& s, std::size_t index, file_node& out) const {
    const list_row& row = s.rows[index];
    if (s.search_rows) {
        if (row.ref >= s.search_rows->size()) return false;
        out = (*s.search_rows)[row.ref];
        return true;
    }
    if (row.folder) {
        auto info = tree_.info(row.ref);
        if (!info) return false;
        out = folder_row(row.ref, info->name);
        return true;
    }
    if (!file_node_from_blob(row.ref, out)) return false;
    out.key = static_cast<int32_t>(row.ref);
    out.folder = false;
    return true;
}

std::optional<file_node> file_list_view::row_at(std::size_t index) const {
    std::shared_ptr<const snapshot> s;
    {
        std::lock_guard lock(list_mutex_);
        // Copying the pointer keeps this snapshot alive, so the rest can run without the lock even
        // if a new list is published meanwhile.
        s = current_;
    }
    file_node out;
    if (index >= s->rows.size() || !materialise(*s, index, out)) return std::nullopt;
    const auto key = static_cast<uint32_t>(out.key);
    if (out.folder) {
        // Folder rows of search results are nodes of "main".
        file_tree& owner = s->search_rows ? main_catalogue() : tree_;
        auto info = owner.info(key);
        out.checked = info && info->all_ticked();
        out.partial = info && info->partly_ticked();
    } else {
        // Ticks are looked up at each request and not stored in the list, so a changed tick shows
        // without a rebuild. This also replaces the state that a search result recorded when it
        // was found.
        out.checked = ticks_.contains(key);
    }
    return out;
}

std::vector<file_node> file_list_view::export_rows() const {
    std::shared_ptr<const snapshot> s;
    {
        std::lock_guard lock(list_mutex_);
        s = current_;
    }
    std::vector<file_node> out;
    out.reserve(s->rows.size());
    for (std::size_t i = 0; i < s->rows.size(); ++i) {
        file_node row;
        // A row that can no longer be read is kept as an empty one with its folder flag, so the
        // export has as many rows as the list and positions still agree.
        if (!materialise(*s, i, row)) row.folder = s->rows[i].folder;
        out.push_back(std::move(row));
    }
    return out;
}

bool file_list_view::publish(std::shared_ptr<const snapshot> s, uint64_t gen) {
    std::lock_guard lock(list_mutex_);
    // The test and the swap share one lock, so a list built for an earlier folder or search cannot
    // replace the newer one.
    if (gen != generation_) return false;
    current_ = std::move(s);
    return true;
}

void file_list_view::refresh() {
    // state_ is used by both passes and has no other lock, so passes must run one at a time.
    std::lock_guard lock(pass_mutex_);
    if (search_mode_) search_pass();
    else folder_pass();
}

void file_list_view::folder_pass() {
    list_notice notify;
    uint32_t shown = 0;
    uint64_t gen = 0;
    {
        std::lock_guard lock(list_mutex_);
        // Copied so that the callback can be called later without list_mutex_; it may then read
        // the list through methods that take that lock.
        notify = notify_;
        shown = shown_;
        gen = generation_;
    }
    // The page pulls rows only after a notice, so without a callback there
    // is nothing to keep up to date.
    if (!notify || shown == 0) return;
    auto info = tree_.info(shown);
    if (!info) return;

    // Rebuilt in full when the options, the folder or the list changed
    // under the worker; otherwise only what was added since is merged.
    const bool full = dirty_.exchange(false) || state_.node != shown || state_.generation != gen || !state_.built;
    if (full) {
        state_ = build_state{};
        state_.node = shown;
        state_.generation = gen;
        state_.options = options();
    }
    const list_options& o = state_.options;
    const bool new_children = full || info->child_count != state_.children_seen;
    const bool new_files = full || info->file_count != state_.files_seen;
    if (!new_children && !new_files) return;

    std::vector<list_row> folders;
    if (new_children) {
        folders = folder_rows(shown, o, SIZE_MAX);
        // The count was read before the children were. A folder added in between makes the counts
        // differ next time and costs one more reading, but is not missed.
        state_.children_seen = info->child_count;
    }

    std::vector<list_row> added;
    if (new_files) {
        std::vector<uint32_t> handles;
        {
            // The lock covers just the walk that collects handles. Decoding, filtering and sorting
            // come after it, so inserts are not blocked by them.
            auto lock = tree_.read_lock();
            const tree_node* n = tree_.resolve(shown);
            if (!n) {
                state_ = build_state{};
                return;
            }
            tree_.for_each_file_after(*n, state_.last_link, [&](uint32_t h) {
                handles.push_back(h);
                return true;
            });
        }
        // Counts the handles actually walked, before filtering, since files may have arrived after
        // info was read. If info says 100 and 103 were walked, 103 is stored and those three do
        // not trigger another pass.
        state_.files_seen += static_cast<uint32_t>(handles.size());
        added = rows_of(tree_.arena(), handles, o);
        sort_rows(added, o.sort_key, o.ascending);
    }

    // A built list is shown only while no newer build has begun.
    auto install = [&](std::shared_ptr<snapshot> built, std::size_t folder_count) {
        if (!publish(built, gen)) {
            // last_link has already moved past files whose rows are now dropped, so the progress
            // is discarded and the next pass starts from the first file.
            state_ = build_state{};
            return;
        }
        state_.built = std::move(built);
        state_.folder_count = folder_count;
        notify(false);
    };
    auto s = std::make_shared<snapshot>();
    // The previous list may still be in readers' hands, so it is copied from and never changed.
    const snapshot* old = state_.built.get();
    if (!old) {
        // A first build owns its rows outright: no second copy of a large list.
        const std::size_t folder_count = folders.size();
        added.insert(added.begin(), std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
        s->rows = std::move(added);
        install(std::move(s), folder_count);
        return;
    }
    const std::size_t old_folders = state_.folder_count;
    // Folder rows come first in a list and files follow, so folder_count marks where the files
    // begin.
    const auto first_file = old->rows.begin() + static_cast<std::ptrdiff_t>(old_folders);
    s->rows.reserve((new_children ? folders.size() : old_folders) + (old->rows.end() - first_file) + added.size());
    if (new_children)
        s->rows.insert(s->rows.end(), std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
    else s->rows.insert(s->rows.end(), old->rows.begin(), first_file);
    const std::size_t folder_count = s->rows.size();
    // Without a sort key new files go to the end, in the order they were added.
    if (o.sort_key == sort_none) {
        s->rows.insert(s->rows.end(), first_file, old->rows.end());
        s->rows.insert(s->rows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    } else {
        // Both sides are already sorted by the same options, so one linear pass is enough: 10 new
        // files in a list of 100000 need no new sort. On equal keys the older rows stay in front.
        std::merge(first_file, old->rows.end(), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()), std::back_inserter(s->rows),
                   row_order(o.sort_key, o.ascending));
    }

    install(std::move(s), folder_count);
}

void file_list_view::search_pass() {
    // Set by append_search when rows arrive; without new rows or another change that sets it, the
    // shown results stand.
    if (!dirty_.exchange(false)) return;
    state_ = build_state{};  // the folder list is rebuilt whole after a search
    list_notice notify;
    uint64_t gen = 0;
    auto found = std::make_shared<std::vector<file_node>>();
    {
        std::lock_guard lock(list_mutex_);
        notify = notify_;
        // Rows and generation are taken under one lock, so a list from one search cannot be
        // published under the number of another.
        gen = generation_;
        *found = search_list_;
    }
    const list_options o = options();
    auto s = std::make_shared<snapshot>();
    for (std::size_t i = 0; i < found->size(); ++i)
        if (passes_filters(o, (*found)[i]))
            s->rows.push_back(make_row(static_cast<uint32_t>(i), (*found)[i], o.sort_key));
    sort_rows(s->rows, o.sort_key, o.ascending);
    // The snapshot carries the rows its refs index. Refs count positions before filtering: if rows
    // 0 and 2 pass, the refs are 0 and 2, so the whole list must be kept.
    s->search_rows = std::move(found);
    if (!search_mode_ || !publish(s, gen)) return;
    if (notify) notify(true);
}

uint64_t file_list_view::begin_search() {
    std::lock_guard lock(list_mutex_);
    // Two counters do two jobs: search_generation_ turns away batches of an older search, and
    // generation_ below stops passes that are still building an older list.
    const uint64_t gen = ++search_generation_;
    search_mode_ = true;
    search_list_.clear();
    current_ = std::make_shared<snapshot>();
    ++generation_;
    return gen;
}

bool file_list_view::append_search(uint64_t gen, std::vector<file_node>&& rows) {
    {
        std::lock_guard lock(list_mutex_);
        if (gen != search_generation_) return false;
        // Comes after the generation test, so a caller with nothing to add still learns whether
        // its search has been replaced.
        if (rows.empty()) return true;
        search_list_.insert(search_list_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
    }
    // Set after the rows are in the list. The other way round, a pass could consume the flag, copy
    // the list without them and leave them unshown.
    dirty_ = true;
    return true;
}

void file_list_view::clear() {
    std::lock_guard lock(list_mutex_);
    ++search_generation_;
    search_mode_ = false;
    search_list_.clear();
    search_list_.shrink_to_fit();
    current_ = std::make_shared<snapshot>();
    // With no node shown, folder passes return at once until a folder is set. state_ belongs to
    // the passes and is left alone; the raised generation_ makes the next build a full one.
    shown_ = 0;
    ++generation_;
}
