/*
 * Keeps ticked files as bits in pages made on demand, and carries each change into the folder
 * counts of the trees. A change first takes the write locks of all trees, then mutex_, flips the
 * bits, and adds to the counts before letting go. Filings go the other way: a tree calls back into
 * contains through its probe. The byte total is adjusted for single ticks but only marked stale by
 * folder ticks, and total_size sums it afresh when needed.
 */
#include "main/store/ticking.h"

#include <algorithm>
#include <deque>

#include "main/store/blob_fields.h"

tick_set::tick_set(const blob_arena& arena, std::vector<file_tree*> trees) : arena_(arena), trees_(std::move(trees)) {
    // The probe holds a bare pointer to this set, so the destructor has to take it out of every
    // tree.
    for (file_tree* t : trees_) t->set_tick_probe([this](uint32_t h) { return contains(h); });
}

tick_set::~tick_set() {
    for (file_tree* t : trees_) t->set_tick_probe({});
}

std::vector<std::unique_lock<std::shared_mutex>> tick_set::lock_trees() const {
    std::vector<std::unique_lock<std::shared_mutex>> held;
    held.reserve(trees_.size());
    // The same order in every call keeps two concurrent changes from each waiting for a tree the
    // other holds.
    for (file_tree* t : trees_) held.push_back(t->write_lock());
    return held;
}

bool tick_set::flip_locked(uint32_t handle, bool on) {
    // Handle 65601 is page 1, bit 65, which is word 1 with mask 2.
    const std::size_t p = handle >> page_bits;
    const uint32_t bit = handle & ((1u << page_bits) - 1);
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (p >= pages_.size() || !pages_[p]) {
        // A missing page means that none of its handles is ticked, so unticking needs no page.
        if (!on) return false;
        if (p >= pages_.size()) pages_.resize(p + 1);
        pages_[p] = std::make_unique<page>();
    }
    uint64_t& word = (*pages_[p])[bit / 64];
    if (((word & mask) != 0) == on) return false;
    // The bit is known to differ from on, so flipping it sets the wanted state.
    word ^= mask;
    if (on) ++count_;
    else --count_;
    return true;
}

bool tick_set::set_locked(uint32_t handle, bool on, std::vector<uint8_t>& scratch) {
    if (test_locked(handle) == on) return false;
    // Only live blobs are ticked; the size of a single file is read here.
    uint64_t file_size = 0;
    // A handle without a blob cannot be ticked, but one ticked earlier can still be unticked.
    if (arena_.bytes(handle, scratch)) blob_size(scratch.data(), scratch.size(), file_size);
    else if (on) return false;
    flip_locked(handle, on);
    if (on) size_ += file_size;
    else size_ -= file_size;
    return true;
}

bool tick_set::test_locked(uint32_t handle) const {
    const std::size_t p = handle >> page_bits;
    if (p >= pages_.size() || !pages_[p]) return false;
    const uint32_t bit = handle & ((1u << page_bits) - 1);
    return ((*pages_[p])[bit / 64] >> (bit % 64)) & 1;
}

std::size_t tick_set::set(uint32_t handle, bool on) {
    std::vector<uint8_t> scratch;
    const auto trees = lock_trees();
    std::lock_guard lock(mutex_);
    if (set_locked(handle, on, scratch))
        for (file_tree* t : trees_) file_tree::ticked_run(*t, on ? 1 : -1).add(handle);
    return count_;
}

std::size_t tick_set::set_folder(file_tree& tree, uint32_t node, bool on) {
    // A tree outside the set is not covered by lock_trees, so it must not be touched.
    if (std::find(trees_.begin(), trees_.end(), &tree) == trees_.end()) return count();
    const auto trees = lock_trees();
    std::lock_guard lock(mutex_);
    // The tree itself recounts the folders below node; the others count the
    // files whose tick changed, as they change (a list of them would cost
    // more than the ticks). The runs end before the locks are let go.
    std::deque<file_tree::ticked_run> others;
    // A run can be neither copied nor moved; a deque builds it in place and never relocates it.
    for (file_tree* t : trees_)
        if (t != &tree) others.emplace_back(*t, on ? 1 : -1);
    tree.check_subtree_locked(node, on, [&](uint32_t h) {
        // Files already in the wanted state are skipped, or the other trees would count them
        // twice.
        if (!flip_locked(h, on)) return;
        size_stale_ = true;
        for (auto& run : others) run.add(h);
    });
    for (auto& run : others) run.flush();
    return count_;
}

bool tick_set::contains(uint32_t handle) const {
    std::lock_guard lock(mutex_);
    return test_locked(handle);
}

std::size_t tick_set::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

uint64_t tick_set::total_size() const {
    std::lock_guard lock(mutex_);
    if (size_stale_) {
        std::vector<uint8_t> scratch;
        uint64_t total = 0;
        for_each_locked([&](uint32_t h) {
            uint64_t file_size = 0;
            if (arena_.bytes(h, scratch) && blob_size(scratch.data(), scratch.size(), file_size)) total += file_size;
        });
        size_ = total;
        size_stale_ = false;
    }
    return size_;
}

std::vector<uint32_t> tick_set::handles() const {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    out.reserve(count_);
    for_each_locked([&](uint32_t h) { out.push_back(h); });
    return out;
}

void tick_set::clear() {
    const auto trees = lock_trees();
    // The counts and the bits are cleared under the same tree locks, so no filing can come between
    // them.
    for (file_tree* t : trees_) t->clear_ticked_locked();
    std::lock_guard lock(mutex_);
    pages_.clear();
    count_ = 0;
    size_ = 0;
    size_stale_ = false;
}

// Independent of tick_set: it takes only its own mutex and touches no tree. Setting a key twice or
// erasing an absent one changes nothing.
void folder_tick_set::set(uint32_t key, bool on) {
    std::lock_guard lock(mutex_);
    if (on) keys_.insert(key);
    else keys_.erase(key);
}

bool folder_tick_set::contains(uint32_t key) const {
    std::lock_guard lock(mutex_);
    return keys_.count(key) != 0;
}

void folder_tick_set::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
}
