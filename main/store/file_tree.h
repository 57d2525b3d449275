#pragma once
// A catalogue: found files filed as blob handles in a tree of named folders,
// the numbering of the visible tree rows, folder aliases, and the refresh
// worker that keeps the catalogue's list up to date.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "main/store/blob_arena.h"
#include "main/store/chunked_vector.h"
#include "main/store/file_node.h"
#include "main/store/handle_space.h"
#include "main/store/name_pool.h"
#include "main/store/tree_node.h"

// A copy of one folder's state, taken under the catalogue lock.
struct node_info {
    uint32_t handle = 0;
    uint32_t parent = 0;  // 0 for the root
    std::u16string name;
    int32_t count = 0;
    int32_t ticked = 0;
    int32_t visible = 0;
    bool expanded = false;
    uint8_t level = 0;
    bool checked = false;
    uint32_t child_count = 0;
    uint32_t file_count = 0;

    // The folder's tick box: ticked when every file below it is (an empty
    // folder: when it was ticked itself), partly when only some are.
    bool all_ticked() const { return count > 0 ? ticked >= count : checked; }
    bool partly_ticked() const { return ticked > 0 && ticked < count; }
};

struct folder_alias {
    std::u16string display_name;
    std::u16string icon_path;
};

class file_tree {
public:
    // The worker's periodic call; the list view puts its refresh here.
    using refresh_fn = std::function<void(file_tree&)>;

    // "main" owns the blobs of arena and frees them on reset; any other
    // catalogue only refers to them.
    file_tree(std::string name, blob_arena& arena);
    ~file_tree();
    file_tree(const file_tree&) = delete;
    file_tree& operator=(const file_tree&) = delete;

    const std::string& name() const { return name_; }
    blob_arena& arena() const { return arena_; }

    // Insertion, serialised among callers by the scan mutex.
    // Stores the record as a new blob, files it at path and returns its
    // handle; for a folder record only makes the path and returns 0.
    uint32_t add(file_node& record, std::u16string_view path);
    void append_blob(uint32_t handle);
    void add_blob(std::u16string_view path, uint32_t handle);
    void make_path(std::u16string_view path);
    void add_alias_folder(std::u16string_view path, std::u16string display_name, std::u16string icon_path);

    // Lookups; node handles name nothing after a reset.
    uint32_t find_node(std::u16string_view path) const;
    uint32_t node_at(int32_t row);
    bool toggle(uint32_t node);
    std::optional<node_info> info(uint32_t node) const;
    std::optional<folder_alias> alias_of(uint32_t node) const;
    // Gives a live node (the root included) an alias; false for a stale one.
    bool set_alias(uint32_t node, folder_alias alias);
    uint32_t root_handle() const;
    int32_t row_count() const;
    // Files in the whole tree (the root's count).
    int32_t file_count() const;
    uint32_t blob_count() const;
    uint64_t total_size() const;
    std::vector<uint32_t> children_of(uint32_t node) const;
    // Up to max handles of the files filed directly in node, from the first-th.
    std::vector<uint32_t> files_of(uint32_t node, std::size_t first, std::size_t max) const;

    // Readers that walk the tree in place hold this; resolve and the
    // for_each helpers are only valid while it is held, and the public
    // methods above, which lock for themselves, must not be called then.
    std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
    const tree_node* resolve(uint32_t node) const;
    uint32_t handle_of(const tree_node& node) const { return nodes_space_.handle_of(node.index); }
    template <typename F>  // f(uint32_t handle) -> bool, false stops
    void for_each_file(const tree_node& node, F&& f) const {
        for (uint32_t l = node.first_file; l != tree_node::no_link; l = links_[l].next)
            if (!f(links_[l].handle)) return;
    }
    // As for_each_file, resuming after the link last_link (no_link: from the
    // first file) and leaving last_link at the last file visited, so a
    // reader can take up a growing folder where it stopped.
    template <typename F>  // f(uint32_t handle) -> bool, false stops
    void for_each_file_after(const tree_node& node, uint32_t& last_link, F&& f) const {
        uint32_t l = last_link == tree_node::no_link ? node.first_file : links_[last_link].next;
        for (; l != tree_node::no_link; l = links_[l].next) {
            last_link = l;
            if (!f(links_[l].handle)) return;
        }
    }

    // Ticked counts. Every folder counts the ticked files below it; the tick
    // set keeps the counts as it ticks, holding write_lock of each of its
    // trees, and a filing asks the probe whether the file is ticked already.
    using tick_probe = std::function<bool(uint32_t handle)>;
    void set_tick_probe(tick_probe probe);
    std::unique_lock<std::shared_mutex> write_lock() const { return std::unique_lock(mutex_); }
    // With write_lock held for its whole life: adds delta to the count of the
    // folder each added file is filed in and of every folder above it. Files
    // of one folder in a row walk up once, when another folder's file comes
    // or at the end; nothing is kept per file.
    class ticked_run {
    public:
        ticked_run(file_tree& tree, int32_t delta) : tree_(tree), delta_(delta) {}
        ~ticked_run() { flush(); }
        ticked_run(const ticked_run&) = delete;
        ticked_run& operator=(const ticked_run&) = delete;
        void add(uint32_t handle);
        void flush();

    private:
        file_tree& tree_;
        const int32_t delta_;
        tree_node* node_ = nullptr;
        int32_t length_ = 0;
    };
    void clear_ticked_locked();
    // With write_lock held: sets the mark of node and of every folder below
    // it to on, hands each file handle below it to f, depth first, and
    // counts every file below as ticked (on) or not. False for a stale node.
    template <typename F>  // f(uint32_t handle)
    bool check_subtree_locked(uint32_t node, bool on, F&& f) {
        tree_node* n = resolve_mutable(node);
        if (!n) return false;
        const int32_t before = n->ticked;
        check_below(*n, on, f);
        for (tree_node* p = n->parent; p; p = p->parent) p->ticked += n->ticked - before;
        return true;
    }

    // Frees the tree (and, for "main", the blobs) and starts afresh. Stops
    // and joins the worker first, so no worker sees the freed tree.
    void reset();
    void stop_worker();
    void set_refresh(refresh_fn fn);
    // Has the worker run a refresh pass that begins after this call, at
    // once, and waits for its end, at most limit; false when it did not end
    // in time. True at once when no worker runs.
    bool run_refresh_pass(std::chrono::milliseconds limit);

private:
    struct file_link {
        uint32_t handle;
        uint32_t next;
    };

    void init_root();
    void make_root();
    void start_worker();
    void run_worker();
    tree_node* resolve_mutable(uint32_t node) const;
    // Iterative: folder depth comes from disk paths and is not bounded.
    template <typename F>
    void check_below(tree_node& top, bool on, F& f) {
        std::vector<tree_node*> todo{&top};
        while (!todo.empty()) {
            tree_node* n = todo.back();
            todo.pop_back();
            n->checked = on;
            n->ticked = on ? n->count : 0;
            for_each_file(*n, [&](uint32_t h) {
                f(h);
                return true;
            });
            const auto& kids = n->kids();
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(it->second);
        }
    }
    tree_node* walk(std::u16string_view path, bool count);
    tree_node* new_child(tree_node& parent, std::u16string_view name);
    void file_handle(tree_node& node, uint32_t handle);
    tree_node* filed_node(uint32_t handle) const;
    const tree_node* find_locked(std::u16string_view path) const;
    const tree_node* full_lookup(int32_t row) const;

    const std::string name_;
    blob_arena& arena_;
    const bool owns_blobs_;

    // mutex_ guards every member from here to the worker's: the tree, the
    // node table, the file links, the blob list, aliases, totals, cursor.
    // It may be held while the arena's lock is taken, never the other way.
    mutable std::shared_mutex mutex_;
    std::deque<tree_node> nodes_;  // slot 0 is the root; nodes never move
    name_pool names_;
    handle_space nodes_space_{handle_kind::node};
    chunked_vector<file_link> links_;
    // Blob list of a catalogue that does not own its blobs, as runs of
    // consecutive handles (first handle, length).
    std::vector<std::pair<uint32_t, uint32_t>> blob_runs_;
    uint32_t referenced_blobs_ = 0;
    std::map<uint32_t, folder_alias> aliases_;  // by node slot
    uint64_t total_size_ = 0;
    // Row cursor of the last lookup; dropped by every insert and toggle,
    // since either can move rows under it.
    int32_t cursor_row_ = 0;
    const tree_node* cursor_node_ = nullptr;
    // The folder each file is filed in, as its slot + 1, by blob handle in
    // pages of 2^16; a file is filed once in a tree.
    static constexpr unsigned filed_page_bits = 16;
    using filed_page = std::array<uint32_t, std::size_t{1} << filed_page_bits>;
    std::vector<std::unique_ptr<filed_page>> filed_in_;
    tick_probe tick_probe_;
    // The folder of the last filing: scans file many records in a row.
    std::u16string last_path_;
    tree_node* last_node_ = nullptr;

    // The worker's flag, wake-up and refresh call.
    std::atomic<bool> stop_{false};
    std::mutex worker_mutex_;  // guards worker_ and the wait
    std::condition_variable worker_wake_;
    // Passes asked for by run_refresh_pass, and the last of them that ended.
    uint64_t passes_asked_ = 0;  // guarded by worker_mutex_
    uint64_t passes_done_ = 0;   // guarded by worker_mutex_
    std::condition_variable pass_ended_;
    std::thread worker_;
    std::mutex refresh_mutex_;  // guards refresh_
    refresh_fn refresh_;
};
