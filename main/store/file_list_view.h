#pragma once
// The list of the folder a catalogue shows (or of the search results): its
// filters and sort order, the quick first fill, and the refresh pass that
// the catalogue's worker runs every 200 ms. Rows are kept compact (a
// reference plus a sort key) and decoded only when one is asked for.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/store/file_node.h"
#include "main/store/file_tree.h"
#include "main/store/ticking.h"

// year, month, day, hour, minute, second
using date_fields = std::array<int32_t, 6>;

// Reads "Y-M-D h:m:s" with any single non-blank separators; the first field
// that cannot be read and all after it are 0.
date_fields parse_date_time(std::string_view text);
date_fields parse_date_time(std::u16string_view text);

enum sort_column : int32_t { sort_none = -1, sort_name, sort_date, sort_size, sort_type, sort_path };

struct list_options {
    date_fields date_from{};
    date_fields date_to{};
    std::vector<std::pair<uint64_t, uint64_t>> size_ranges;
    bool ignore_zero = false;
    bool ignore_temp = false;
    bool ignore_system = false;  // file-system metadata and system files
    bool ignore_cache = false;   // browsers' cache folders
    bool ascending = true;
    int32_t sort_key = sort_none;
    bool date_filter = false;
    bool size_filter = false;

    list_options() { reset(); }
    void reset();
};

// All filters (date, size, zero size, temporary, system, browser cache) pass.
bool passes_filters(const list_options& options, const file_node& row);

// Whether the hide-system and hide-cache filters hide a file or folder given
// by the names of its path, outermost first, ending with its own name.
bool hidden_by_path(const list_options& options, const std::vector<std::u16string_view>& names);

// One list row: the blob or folder handle (or, for search results, the
// index into the search list) and the key of the current sort.
struct list_row {
    uint32_t ref = 0;
    bool folder = false;
    // The size, or for the text sorts their first eight units, so most
    // comparisons need not reach the text.
    uint64_t number = 0;
    uint64_t number2 = 0;
    std::u16string text;  // name, type and path sorts; date as ordered units
};

list_row make_row(uint32_t ref, const file_node& record, int32_t sort_key);
// Orders rows by the key they were made for; sort_none keeps their order.
void sort_rows(std::vector<list_row>& rows, int32_t sort_key, bool ascending);
// The rows of the live blobs among handles that pass the filters, in handle order.
std::vector<list_row> rows_of(const blob_arena& arena, const std::vector<uint32_t>& handles,
                              const list_options& options);

// Tells the page that the list changed: true when it holds search results.
// Empty when nobody listens; a view without a listener is not kept up to date.
using list_notice = std::function<void(bool search)>;

// The folder row of a node: its handle, name and the folder type text.
file_node folder_row(uint32_t handle, std::u16string name);

class file_list_view {
public:
    // Installs its refresh pass on the tree's worker. Lives as long as the
    // process, since that worker may be running the pass.
    file_list_view(file_tree& tree, const tick_set& ticks);
    file_list_view(const file_list_view&) = delete;
    file_list_view& operator=(const file_list_view&) = delete;

    file_tree& tree() const { return tree_; }

    // Options: changed under their lock, taking effect at the next pass.
    template <typename F>
    void change_options(F&& f) {
        {
            std::lock_guard lock(options_mutex_);
            f(options_);
        }
        dirty_ = true;
    }
    list_options options() const;
    void mark_dirty() { dirty_ = true; }

    void set_notify(list_notice callback);
    void set_shown_node(uint32_t node);
    uint32_t shown_node() const;

    // Opens a folder: default options, a first screen of at most 24 rows,
    // the node shown. False for 0 or a stale node.
    bool set_root(uint32_t node);
    // Openings run on threads of their own, so one asked for earlier may run
    // later: each takes a number when it is asked for, and only the newest
    // asked for is shown (set_root with an older number is false and
    // changes nothing).
    uint64_t ask_root();
    bool set_root(uint32_t node, uint64_t asked);

    std::size_t size() const;
    // The row as the pages see it, "checked" as it is now.
    std::optional<file_node> row_at(std::size_t index) const;
    // Every row, decoded (folder rows as folder rows), for the list export.
    std::vector<file_node> export_rows() const;

    // One worker pass: brings the list up to date and notifies the page.
    void refresh();

    // Search mode and its result list.
    bool search_mode() const { return search_mode_; }
    void end_search() {
        search_mode_ = false;
        dirty_ = true;
    }
    // Enters search mode with empty lists; the number names this search.
    uint64_t begin_search();
    // Drops searches started before the newest one.
    uint64_t search_generation() const { return search_generation_; }
    // Appends rows of search gen; false when a newer search has begun.
    bool append_search(uint64_t gen, std::vector<file_node>&& rows);

    // After a catalogue reset: both lists empty, nothing shown, no search.
    void clear();

private:
    struct snapshot {
        std::vector<list_row> rows;
        std::shared_ptr<const std::vector<file_node>> search_rows;  // search mode only
    };
    // The worker's own record of what the current list was built from.
    struct build_state {
        uint32_t node = 0;
        uint64_t generation = 0;
        list_options options;
        uint32_t children_seen = 0;
        uint32_t files_seen = 0;
        uint32_t last_link = tree_node::no_link;
        std::size_t folder_count = 0;
        std::shared_ptr<const snapshot> built;
    };

    void folder_pass();
    void search_pass();
    bool materialise(const snapshot& s, std::size_t index, file_node& out) const;
    std::vector<list_row> folder_rows(uint32_t node, const list_options& options, std::size_t max) const;
    bool publish(std::shared_ptr<const snapshot> s, uint64_t gen);

    file_tree& tree_;
    const tick_set& ticks_;

    mutable std::mutex options_mutex_;  // guards options_
    list_options options_;
    std::atomic<bool> dirty_{true};
    std::atomic<bool> search_mode_{false};
    std::atomic<uint64_t> search_generation_{0};

    // list_mutex_ guards the members below it. Callbacks are never called
    // while it is held; options_mutex_ may be taken under it, never the
    // other way.
    mutable std::mutex list_mutex_;
    std::shared_ptr<const snapshot> current_;
    std::vector<file_node> search_list_;
    list_notice notify_;
    uint32_t shown_ = 0;
    // Counts list replacements from outside the worker (quick fill, clear),
    // so a pass that began before one does not overwrite it.
    uint64_t generation_ = 0;
    uint64_t roots_asked_ = 0;  // the number of the newest opening asked for

    std::mutex pass_mutex_;  // guards state_; one pass at a time
    build_state state_;
};
