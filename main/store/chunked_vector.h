#pragma once
// An append-only vector in fixed-size chunks: elements never move, growth
// copies nothing, and the spare room is at most one chunk (untouched, so
// not resident).
#include <cstddef>
#include <type_traits>
#include <vector>

#include "main/store/page_block.h"

template <typename T, std::size_t ChunkBits = 18>
class chunked_vector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static constexpr std::size_t chunk_size = std::size_t{1} << ChunkBits;

    std::size_t size() const { return size_; }

    T& push_back(const T& v) {
        if (size_ == chunks_.size() * chunk_size) {
            chunks_.emplace_back(chunk_size * sizeof(T));
            starts_.push_back(reinterpret_cast<T*>(chunks_.back().data()));
        }
        T& slot = starts_[size_ >> ChunkBits][size_ & (chunk_size - 1)];
        slot = v;
        ++size_;
        return slot;
    }

    T& operator[](std::size_t i) { return starts_[i >> ChunkBits][i & (chunk_size - 1)]; }
    const T& operator[](std::size_t i) const { return starts_[i >> ChunkBits][i & (chunk_size - 1)]; }

    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        starts_.clear();
        starts_.shrink_to_fit();
        size_ = 0;
    }

private:
    std::vector<page_block> chunks_;
    std::vector<T*> starts_;
    std::size_t size_ = 0;
};
