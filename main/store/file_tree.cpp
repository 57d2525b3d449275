/*
 * Keeps a catalogue's folders as a tree of nodes, with the files of each folder held as blob
 * handles in linked lists. Paths are walked component by component, making missing folders and
 * adding to the counts on the way, while the read methods turn handles, paths or row numbers back
 * into nodes. The tree, its counts and its cached positions share mutex_, and helpers that take no
 * lock rely on the caller holding it. A worker thread runs the refresh function periodically or on
 * request, under mutexes of its own, and a reset stops it before emptying the tree and starts it
 * again afterwards.
 */
#include "main/store/file_tree.h"

#include <chrono>
#include <iterator>

namespace {

// Drops leading and trailing '/' and hands each '/'-separated component to
// f, left to right; an empty remainder is one empty component.
template <typename F>
bool for_each_component(std::u16string_view path, F&& f) {
    std::size_t b = path.find_first_not_of(u'/');
    path = b == std::u16string_view::npos ? std::u16string_view{} : path.substr(b);
    std::size_t e = path.find_last_not_of(u'/');
    path = e == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, e + 1);
    for (;;) {
        std::size_t cut = path.find(u'/');
        // Inner empty components are passed on as they are: "/a//b/" gives "a", "" and "b". The
        // walk stops with false as soon as f refuses a component.
        if (!f(path.substr(0, cut))) return false;
        if (cut == std::u16string_view::npos) return true;
        path.remove_prefix(cut + 1);
    }
}

}  // namespace

file_tree::file_tree(std::string name, blob_arena& arena)
    : name_(std::move(name)), arena_(arena), owns_blobs_(name_ == "main") {
    // The pages hold folder keys of both trees: "sub" numbers its folders
    // from the middle of the range, so a key names a folder of one tree only.
    if (!owns_blobs_) nodes_space_ = handle_space(handle_kind::node, handle_space::modulus / 2);
    init_root();
}

file_tree::~file_tree() { stop_worker(); }

void file_tree::init_root() {
    {
        std::unique_lock lock(mutex_);
        make_root();
    }
    start_worker();
}

// Needs mutex_ held exclusively and nodes_ empty, because the other methods take nodes_.front() to
// be the root.
void file_tree::make_root() {
    tree_node& root = nodes_.emplace_back();
    root.index = nodes_space_.allocate();
    root.expanded = true;
    cursor_node_ = nullptr;
    cursor_row_ = 0;
}

void file_tree::reset() {
    // Stopped before mutex_ is taken: a pass that calls a locking method of the tree would wait
    // for mutex_ while the join waits for the pass.
    stop_worker();
    {
        std::unique_lock lock(mutex_);
        aliases_.clear();
        // The cached last folder and the cursor point into nodes_, so they must go before the
        // nodes do, or the next walk or row lookup would follow a dangling pointer.
        last_node_ = nullptr;
        last_path_.clear();
        cursor_node_ = nullptr;
        cursor_row_ = 0;
        nodes_.clear();
        nodes_.shrink_to_fit();
        names_.clear();
        links_.clear();
        filed_in_.clear();
        filed_in_.shrink_to_fit();
        blob_runs_.clear();
        blob_runs_.shrink_to_fit();
        referenced_blobs_ = 0;
        total_size_ = 0;
        nodes_space_.next_generation();
        if (owns_blobs_) arena_.clear();
        // Readers never find the catalogue without a root.
        make_root();
    }
    start_worker();
}

// --- worker -----------------------------------------------------------------

void file_tree::start_worker() {
    std::lock_guard lock(worker_mutex_);
    stop_ = false;
    worker_ = std::thread([this] { run_worker(); });
}

void file_tree::stop_worker() {
    {
        std::lock_guard lock(worker_mutex_);
        stop_ = true;
    }
    worker_wake_.notify_all();
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();  // a refresh call that resets its own catalogue
    else worker_.join();
}

void file_tree::run_worker() {
    using namespace std::chrono_literals;
    std::unique_lock lock(worker_mutex_);
    while (!stop_) {
        // Every 200 ms, or at once when a pass is asked for.
        worker_wake_.wait_for(lock, 200ms, [this] { return stop_.load() || passes_asked_ > passes_done_; });
        if (stop_) break;
        // Read before the pass starts, so a request that arrives during it gets a pass of its own.
        // If 4 were asked at the start and a fifth comes in meanwhile, passes_done_ becomes 4 and
        // the next wait ends at once.
        const uint64_t asked = passes_asked_;
        lock.unlock();
        refresh_fn fn;
        {
            std::lock_guard hold(refresh_mutex_);
            // Works on a copy so that set_refresh need not wait for a pass to end; a pass under
            // way finishes with the function it copied.
            fn = refresh_;
        }
        if (fn) fn(*this);
        lock.lock();
        passes_done_ = asked;
        pass_ended_.notify_all();
    }
    // Releases callers still waiting in run_refresh_pass, whose requests will get no pass from
    // this loop.
    pass_ended_.notify_all();
}

// False means that the time limit ran out; the request stays counted and the worker still serves
// it. True can also mean that there was no pass to wait for: the worker is stopped, or the caller
// is the worker itself, which would otherwise wait for its own pass.
bool file_tree::run_refresh_pass(std::chrono::milliseconds limit) {
    std::unique_lock lock(worker_mutex_);
    if (!worker_.joinable() || stop_ || worker_.get_id() == std::this_thread::get_id()) return true;
    const uint64_t ticket = ++passes_asked_;
    worker_wake_.notify_all();
    return pass_ended_.wait_for(lock, limit, [&] { return passes_done_ >= ticket || stop_.load(); });
}

void file_tree::set_refresh(refresh_fn fn) {
    std::lock_guard lock(refresh_mutex_);
    refresh_ = std::move(fn);
}

// --- insertion --------------------------------------------------------------

tree_node* file_tree::new_child(tree_node& parent, std::u16string_view name) {
    // Parents, child maps and caches keep node addresses, so nodes_ must not move its elements as
    // it grows. The index allocated next must equal the node's position in nodes_, since lookups
    // use it as a subscript.
    tree_node& n = nodes_.emplace_back();
    n.index = nodes_space_.allocate();
    n.level = static_cast<uint8_t>(parent.level + 1);
    n.parent = &parent;
    if (!parent.children) parent.children = std::make_unique<tree_node::child_map>();
    // The key is the stored copy of the name, as the caller's view may not outlive the call.
    n.self = parent.children->emplace(names_.store(name), &n).first;
    // The new row is added to each ancestor up to the first collapsed one. Under root > A
    // (collapsed) > B (expanded), a child of B raises B's visible but neither A's nor the root's.
    for (tree_node* p = &parent; p && p->expanded; p = p->parent) ++p->visible;
    cursor_node_ = nullptr;
    return &n;
}

// Finds or makes the folder of path, with mutex_ held exclusively. With count set, filing into
// "a/b" adds one to the root, to a and to b.
tree_node* file_tree::walk(std::u16string_view path, bool count) {
    tree_node* root = &nodes_.front();
    if (count) ++root->count;
    // Runs of files from one folder skip the map lookups. The root was counted above, so the climb
    // stops short of it. The paths are compared as spelled, so "a/b" after "/a/b" takes the full
    // walk to the same node.
    if (last_node_ && path == last_path_) {
        if (count)
            for (tree_node* n = last_node_; n != root; n = n->parent) ++n->count;
        return last_node_;
    }
    tree_node* node = root;
    for_each_component(path, [&](std::u16string_view part) {
        const tree_node::child_map& kids = node->kids();
        auto it = kids.find(part);
        node = it != kids.end() ? it->second : new_child(*node, part);
        if (count) ++node->count;
        return true;
    });
    last_path_.assign(path);
    last_node_ = node;
    return node;
}

void file_tree::file_handle(tree_node& node, uint32_t handle) {
    // Links are indices into links_, so they survive its growth. Appending at last_file keeps a
    // folder's files in filing order.
    auto link = static_cast<uint32_t>(links_.size());
    links_.push_back({handle, tree_node::no_link});
    if (node.last_file != tree_node::no_link) links_[node.last_file].next = link;
    else node.first_file = link;
    node.last_file = link;
    ++node.file_count;
    const std::size_t page = handle >> filed_page_bits;
    if (page >= filed_in_.size()) filed_in_.resize(page + 1);
    // Pages are made when first needed and start zeroed. A slot holds the node index plus one, so
    // that 0 means not filed and index 0 stays usable. Filing a handle again overwrites its slot,
    // but the earlier folder keeps its link.
    if (!filed_in_[page]) filed_in_[page] = std::make_unique<filed_page>();
    (*filed_in_[page])[handle & ((1u << filed_page_bits) - 1)] = node.index + 1;
    // "sub" files what "main" has filed before: the file may be ticked by now.
    if (tick_probe_ && tick_probe_(handle))
        for (tree_node* n = &node; n; n = n->parent) ++n->ticked;
}

tree_node* file_tree::filed_node(uint32_t handle) const {
    const std::size_t page = handle >> filed_page_bits;
    if (page >= filed_in_.size() || !filed_in_[page]) return nullptr;
    const uint32_t slot = (*filed_in_[page])[handle & ((1u << filed_page_bits) - 1)];
    return slot == 0 ? nullptr : const_cast<tree_node*>(&nodes_[slot - 1]);
}

// --- ticked counts ----------------------------------------------------------

void file_tree::set_tick_probe(tick_probe probe) {
    // The probe is called from file_handle with mutex_ held exclusively, so it must not call a
    // method of this tree that locks.
    std::unique_lock lock(mutex_);
    tick_probe_ = std::move(probe);
}

// Gathers consecutive handles of one folder so that their ancestors are climbed once: ten files of
// the same folder make one climb adding ten times delta_. Handles not filed in this tree are
// skipped without ending the run.
void file_tree::ticked_run::add(uint32_t handle) {
    tree_node* n = tree_.filed_node(handle);
    if (!n) return;
    if (n != node_) {
        flush();
        node_ = n;
    }
    ++length_;
}

void file_tree::ticked_run::flush() {
    // Does nothing without a pending run, so flushing twice counts nothing twice.
    for (tree_node* n = node_; n; n = n->parent) n->ticked += delta_ * length_;
    node_ = nullptr;
    length_ = 0;
}

void file_tree::clear_ticked_locked() {
    for (tree_node& n : nodes_) n.ticked = 0;
}

uint32_t file_tree::add(file_node& record, std::u16string_view path) {
    if (record.folder) {
        // make_path locks mutex_ itself, so it must run before the lock below. The 0 returned for
        // a folder is also what a failed store gives.
        make_path(path);
        return 0;
    }
    // Stored under the tree's lock so that a reset cannot fall between the
    // blob and its filing.
    std::unique_lock lock(mutex_);
    uint32_t handle = arena_.store(record);
    // Leaving before the walk means that a blob that was not stored creates no folder and changes
    // no count.
    if (handle == 0) return 0;
    tree_node* node = walk(path, true);
    file_handle(*node, handle);
    total_size_ += record.size;
    return handle;
}

void file_tree::append_blob(uint32_t handle) {
    // The blob list of "main" is its arena itself.
    if (owns_blobs_) return;
    std::unique_lock lock(mutex_);
    // Consecutive handles are kept as runs of first handle and length: 5, 6, 7, 9 become (5, 3)
    // and (9, 1).
    if (!blob_runs_.empty() && blob_runs_.back().first + blob_runs_.back().second == handle) ++blob_runs_.back().second;
    else blob_runs_.emplace_back(handle, 1);
    ++referenced_blobs_;
}

// Files and counts the handle but leaves the blob runs and total_size_ alone; append_blob records
// the reference separately.
void file_tree::add_blob(std::u16string_view path, uint32_t handle) {
    std::unique_lock lock(mutex_);
    file_handle(*walk(path, true), handle);
}

void file_tree::make_path(std::u16string_view path) {
    std::unique_lock lock(mutex_);
    walk(path, false);
}

void file_tree::add_alias_folder(std::u16string_view path, std::u16string display_name, std::u16string icon_path) {
    file_node record;
    record.folder = true;
    add(record, path);
    std::unique_lock lock(mutex_);
    // The lock was released after add, so a reset may have come in between; the folder is then not
    // found and the alias is dropped.
    if (const tree_node* n = find_locked(path))
        aliases_[n->index] = folder_alias{std::move(display_name), std::move(icon_path)};
}

// --- lookups ----------------------------------------------------------------

tree_node* file_tree::resolve_mutable(uint32_t node) const {
    uint32_t index = 0;
    if (!nodes_space_.index_of(node, index)) return nullptr;
    return const_cast<tree_node*>(&nodes_[index]);
}

const tree_node* file_tree::resolve(uint32_t node) const { return resolve_mutable(node); }

const tree_node* file_tree::find_locked(std::u16string_view path) const {
    const tree_node* node = &nodes_.front();
    // "/" means the root here, while an empty path is looked up as a child with an empty name.
    if (path == u"/") return node;
    bool found = for_each_component(path, [&](std::u16string_view part) {
        auto it = node->kids().find(part);
        if (it == node->kids().end()) return false;
        node = it->second;
        return true;
    });
    return found ? node : nullptr;
}

uint32_t file_tree::find_node(std::u16string_view path) const {
    std::shared_lock lock(mutex_);
    const tree_node* n = find_locked(path);
    return n ? handle_of(*n) : 0;
}

// Counts rows depth first, skipping whole subtrees by their visible count. With A expanded over A1
// and A2, followed by B, row 4 leaves 3 to go; A and its two rows use them up, so B is returned.
// For row 3, 2 remain and A's two rows cover them, so the search goes inside and ends at A2. Row 0
// is left to node_at.
const tree_node* file_tree::full_lookup(int32_t row) const {
    const tree_node* node = &nodes_.front();
    if (row < 0 || row > node->visible) return nullptr;
    int32_t remaining = row;
    for (;;) {
        --remaining;
        const tree_node* inside = nullptr;
        for (const auto& [n, child] : node->kids()) {
            if (remaining == 0) return child;
            int32_t rows = child->expanded ? child->visible : 0;
            if (rows < remaining) {
                remaining -= rows + 1;
                continue;
            }
            inside = child;
            break;
        }
        if (!inside) return nullptr;
        node = inside;
    }
}

// Pages tend to ask for neighbouring rows, so a step of one from the last answer is taken through
// the tree links. It needs the exclusive lock because it moves the cursor.
uint32_t file_tree::node_at(int32_t row) {
    std::unique_lock lock(mutex_);
    const tree_node* root = &nodes_.front();
    const tree_node* result = nullptr;
    bool stepped = false;
    const tree_node* c = cursor_node_;
    if (row == 0) {
        result = root;
        stepped = true;
    } else if (c && cursor_row_ != 0 && row == cursor_row_ + 1) {
        if (c->expanded && c->has_children()) {
            result = c->children->begin()->second;
            stepped = true;
        } else if (c->parent && std::next(c->self) != c->parent->children->end()) {
            // A last child has no next sibling here, so the row after it is left to full_lookup.
            result = std::next(c->self)->second;
            stepped = true;
        }
    } else if (c && cursor_row_ != 0 && row == cursor_row_ - 1 && c->parent) {
        if (c->self == c->parent->children->begin()) {
            result = c->parent;
        } else {
            // The row above a folder is the last visible one inside its previous sibling, hence
            // the descent through last children while they are expanded.
            const tree_node* p = std::prev(c->self)->second;
            while (p->expanded && p->has_children()) p = std::prev(p->children->end())->second;
            result = p;
        }
        stepped = true;
    }
    if (!stepped) result = full_lookup(row);
    cursor_row_ = row;
    cursor_node_ = result;
    return result ? handle_of(*result) : 0;
}

bool file_tree::toggle(uint32_t node) {
    std::unique_lock lock(mutex_);
    tree_node* n = resolve_mutable(node);
    if (!n) return false;
    n->toggle();
    // Toggling renumbers the rows below the node, so a step from the old cursor could land on the
    // wrong one.
    cursor_node_ = nullptr;
    return true;
}

std::optional<node_info> file_tree::info(uint32_t node) const {
    std::shared_lock lock(mutex_);
    const tree_node* n = resolve(node);
    if (!n) return std::nullopt;
    node_info i;
    i.handle = node;
    i.parent = n->parent ? handle_of(*n->parent) : 0;
    i.name = n->name();
    i.count = n->count;
    i.ticked = n->ticked;
    i.visible = n->visible;
    i.expanded = n->expanded;
    i.level = n->level;
    i.checked = n->checked;
    i.child_count = static_cast<uint32_t>(n->kids().size());
    i.file_count = n->file_count;
    return i;
}

std::optional<folder_alias> file_tree::alias_of(uint32_t node) const {
    std::shared_lock lock(mutex_);
    const tree_node* n = resolve(node);
    // Nodes deeper than level 1 report no alias, even if one is stored for them.
    if (!n || n->level > 1) return std::nullopt;
    auto it = aliases_.find(n->index);
    if (it == aliases_.end()) return std::nullopt;
    return it->second;
}

bool file_tree::set_alias(uint32_t node, folder_alias alias) {
    std::unique_lock lock(mutex_);
    const tree_node* n = resolve(node);
    if (!n) return false;
    aliases_[n->index] = std::move(alias);
    return true;
}

uint32_t file_tree::root_handle() const {
    std::shared_lock lock(mutex_);
    return handle_of(nodes_.front());
}

int32_t file_tree::row_count() const {
    std::shared_lock lock(mutex_);
    // visible leaves out the node itself, so the root's own row is added.
    return nodes_.front().visible + 1;
}

int32_t file_tree::file_count() const {
    std::shared_lock lock(mutex_);
    return nodes_.front().count;
}

uint32_t file_tree::blob_count() const {
    if (owns_blobs_) return arena_.size();
    std::shared_lock lock(mutex_);
    return referenced_blobs_;
}

uint64_t file_tree::total_size() const {
    std::shared_lock lock(mutex_);
    return total_size_;
}

std::vector<uint32_t> file_tree::children_of(uint32_t node) const {
    std::shared_lock lock(mutex_);
    std::vector<uint32_t> out;
    if (const tree_node* n = resolve(node))
        for (const auto& [name, child] : n->kids()) out.push_back(handle_of(*child));
    return out;
}

std::vector<uint32_t> file_tree::files_of(uint32_t node, std::size_t first, std::size_t max) const {
    std::shared_lock lock(mutex_);
    std::vector<uint32_t> out;
    const tree_node* n = resolve(node);
    // max of 0 must end here, because the callback below appends before it compares sizes and
    // would return one file.
    if (!n || max == 0) return out;
    std::size_t i = 0;
    for_each_file(*n, [&](uint32_t h) {
        // Counts from the start of the folder's list on each call. With files 10 to 15, first 2
        // and max 3 give 12, 13 and 14, and the false returned at the third stops the walk.
        if (i++ >= first) out.push_back(h);
        return out.size() < max;
    });
    return out;
}
