/*
 * Stores encoded records back to back in fixed-size chunks and finds them again by handle. Storing
 * encodes into a scratch buffer, copies the bytes behind the last blob and notes their offset;
 * reading turns the handle into an index, the index into a chunk, and the neighbouring offsets
 * into a length. Writers hold the mutex exclusively, readers share it.
 */
#include "main/store/blob_arena.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "main/store/blob_codec.h"

namespace {
// 65536 chunks of 16 MiB each, 1 TiB in all.
constexpr std::size_t max_chunks = std::size_t{1} << 16;
}  // namespace

blob_arena::blob_arena() = default;

uint32_t blob_arena::store(file_node& record) {
    std::unique_lock lock(mutex_);
    record.key = 0;
    if (handles_.full()) return 0;
    // The key is part of the encoded bytes, so the coming handle is set before encoding; it is
    // taken up only by allocate() at the end.
    record.key = static_cast<int32_t>(handles_.handle_of(handles_.count()));
    scratch_.clear();
    if (!encode_file_node(record, scratch_) || scratch_.size() >= chunk_bytes) {
        record.key = 0;
        return 0;
    }
    // chunk_used_ starts out as a full chunk, so the first store opens one through this same
    // branch.
    if (chunk_used_ + scratch_.size() > chunk_bytes) {
        if (chunks_.size() >= max_chunks) {
            record.key = 0;
            return 0;
        }
        // Pages not yet written stay out of memory.
        chunks_.emplace_back(chunk_bytes);
        // Keeps the closed chunk's fill before chunk_used_ restarts at 0; locate needs it for that
        // chunk's last blob.
        if (!chunk_fill_.empty()) chunk_fill_.back() = static_cast<uint32_t>(chunk_used_);
        chunk_first_.push_back(handles_.count());
        chunk_fill_.push_back(0);
        chunk_used_ = 0;
    }
    std::memcpy(chunks_.back().data() + chunk_used_, scratch_.data(), scratch_.size());
    starts_.push_back(static_cast<uint32_t>(chunk_used_));
    chunk_used_ += scratch_.size();
    handles_.allocate();
    return static_cast<uint32_t>(record.key);
}

// The caller must hold mutex_, and data is good only while it does. With chunk_first_ {0, 100},
// index 99 falls in chunk 0 and index 100 in chunk 1.
bool blob_arena::locate(uint32_t handle, const uint8_t*& data, std::size_t& size) const {
    uint32_t index = 0;
    if (!handles_.index_of(handle, index)) return false;
    std::size_t chunk = static_cast<std::size_t>(std::upper_bound(chunk_first_.begin(), chunk_first_.end(), index) -
                                                 chunk_first_.begin() - 1);
    bool last_chunk = chunk + 1 == chunks_.size();
    bool last_in_chunk = last_chunk ? index + 1 == handles_.count() : index + 1 == chunk_first_[chunk + 1];
    // The last blob of a chunk cannot end at the next start, which is an offset in another chunk.
    std::size_t end = !last_in_chunk ? starts_[index + 1] : last_chunk ? chunk_used_ : chunk_fill_[chunk];
    data = chunks_[chunk].data() + starts_[index];
    size = end - starts_[index];
    return true;
}

bool blob_arena::load(uint32_t handle, file_node& record) const {
    std::shared_lock lock(mutex_);
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!locate(handle, data, size)) {
        record = file_node{};
        return false;
    }
    return decode_file_node(data, size, record);
}

bool blob_arena::bytes(uint32_t handle, std::vector<uint8_t>& out) const {
    std::shared_lock lock(mutex_);
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!locate(handle, data, size)) return false;
    out.assign(data, data + size);
    return true;
}

bool blob_arena::contains(uint32_t handle) const {
    std::shared_lock lock(mutex_);
    uint32_t index = 0;
    return handles_.index_of(handle, index);
}

uint32_t blob_arena::size() const {
    std::shared_lock lock(mutex_);
    return handles_.count();
}

uint32_t blob_arena::handle_at(uint32_t index) const {
    std::shared_lock lock(mutex_);
    return index < handles_.count() ? handles_.handle_of(index) : 0;
}

void blob_arena::clear() {
    std::unique_lock lock(mutex_);
    chunks_.clear();
    chunks_.shrink_to_fit();
    // Marks the absent chunk as full again, so the next store opens a new one.
    chunk_used_ = chunk_bytes;
    chunk_first_.clear();
    chunk_fill_.clear();
    starts_.clear();
    handles_.next_generation();
    scratch_.clear();
    scratch_.shrink_to_fit();
}
