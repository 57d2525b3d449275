#pragma once
// Where the catalogue "main" keeps its found-file blobs: an append-only arena
// of large chunks, each blob packed to its exact length, named by handles.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "main/store/chunked_vector.h"
#include "main/store/file_node.h"
#include "main/store/handle_space.h"
#include "main/store/page_block.h"

class blob_arena {
public:
    // A blob must fit one chunk; a record larger than this is refused.
    static constexpr std::size_t chunk_bytes = std::size_t{1} << 24;

    blob_arena();
    blob_arena(const blob_arena&) = delete;
    blob_arena& operator=(const blob_arena&) = delete;

    // Gives the record a new handle as its key, stores it and returns the
    // handle; 0 (and key 0) when the record cannot be stored.
    uint32_t store(file_node& record);

    // Decodes the blob of handle; false for a handle that names no live blob
    // (record then reset) or a blob that does not decode whole.
    bool load(uint32_t handle, file_node& record) const;

    // Copies the blob's bytes; false for a handle that names no live blob.
    bool bytes(uint32_t handle, std::vector<uint8_t>& out) const;

    bool contains(uint32_t handle) const;
    uint32_t size() const;
    // Handle of the index-th blob stored since the last clear.
    uint32_t handle_at(uint32_t index) const;

    // Frees every blob; their handles name nothing from now on.
    void clear();

    // Calls f(index, data, size) for each live blob of handles, in order,
    // without copying; the lock is taken once per batch, so inserts wait at
    // most one batch. Dead handles are skipped.
    template <typename F>
    void visit(const uint32_t* handles, std::size_t count, F&& f) const {
        constexpr std::size_t batch = 4096;
        for (std::size_t from = 0; from < count; from += batch) {
            std::shared_lock lock(mutex_);
            const std::size_t to = std::min(count, from + batch);
            for (std::size_t i = from; i < to; ++i) {
                const uint8_t* data = nullptr;
                std::size_t size = 0;
                if (locate(handles[i], data, size)) f(i, data, size);
            }
        }
    }

private:
    bool locate(uint32_t handle, const uint8_t*& data, std::size_t& size) const;

    // mutex_ guards every member below; store and clear write, the rest read.
    mutable std::shared_mutex mutex_;
    std::vector<page_block> chunks_;
    std::size_t chunk_used_ = chunk_bytes;  // bytes filled in the last chunk
    // Per chunk: the index of its first blob and the bytes it holds (the
    // last chunk's fill is chunk_used_).
    std::vector<uint32_t> chunk_first_;
    std::vector<uint32_t> chunk_fill_;
    // Per blob: its offset in its chunk; it ends where the next one starts.
    chunked_vector<uint32_t, 19> starts_;
    handle_space handles_{handle_kind::blob};
    std::vector<uint8_t> scratch_;
};
