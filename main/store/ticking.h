#pragma once
// Ticked files and folders. The one set of ticked files is kept beside
// "main" as a bitset by blob handle with a running count and byte total;
// the folders of every catalogue count their ticked files as they change,
// and carry their own mark in the tree.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "main/store/blob_arena.h"
#include "main/store/file_tree.h"

class tick_set {
public:
    // Keeps the ticked counts of the folders of trees, which are locked in
    // this order wherever ticks change.
    tick_set(const blob_arena& arena, std::vector<file_tree*> trees);
    ~tick_set();
    tick_set(const tick_set&) = delete;
    tick_set& operator=(const tick_set&) = delete;

    // Ticks or unticks one handle; a handle naming no live blob is ignored.
    // Returns the number of ticked files afterwards.
    std::size_t set(uint32_t handle, bool on);
    // Ticks or unticks every file below node in tree and marks its folders.
    // A stale node, or a tree not of this set, changes nothing.
    std::size_t set_folder(file_tree& tree, uint32_t node, bool on);

    bool contains(uint32_t handle) const;
    std::size_t count() const;
    uint64_t total_size() const;
    // The ticked handles in ascending order.
    std::vector<uint32_t> handles() const;
    void clear();

private:
    static constexpr unsigned page_bits = 16;
    using page = std::array<uint64_t, (std::size_t{1} << page_bits) / 64>;

    // The write locks of every tree, in order; taken before mutex_.
    std::vector<std::unique_lock<std::shared_mutex>> lock_trees() const;
    // All three need mutex_ held and say whether the tick changed. A
    // folder's handles come from the tree and are live, so they are flipped
    // without reading their blobs; the total is then summed again when next
    // asked for.
    bool flip_locked(uint32_t handle, bool on);
    bool set_locked(uint32_t handle, bool on, std::vector<uint8_t>& scratch);
    bool test_locked(uint32_t handle) const;
    template <typename F>  // f(uint32_t handle), ascending
    void for_each_locked(F&& f) const {
        for (std::size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p]) continue;
            const page& words = *pages_[p];
            for (std::size_t w = 0; w < words.size(); ++w)
                for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
                    f(static_cast<uint32_t>((p << page_bits) + w * 64 + std::countr_zero(bits)));
        }
    }

    const blob_arena& arena_;
    const std::vector<file_tree*> trees_;
    // mutex_ guards the pages, the count and the total. Taken while the
    // trees' locks are held (ticks, filings) and takes the arena's lock
    // (sizes).
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<page>> pages_;  // by handle >> page_bits
    std::size_t count_ = 0;
    mutable uint64_t size_ = 0;
    mutable bool size_stale_ = false;
};

// The folder tick set of one catalogue: keys the pages ticked as folders.
class folder_tick_set {
public:
    void set(uint32_t key, bool on);
    bool contains(uint32_t key) const;
    void clear();

private:
    mutable std::mutex mutex_;  // guards keys_
    std::set<uint32_t> keys_;
};
