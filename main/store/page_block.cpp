/*
 * Maps private anonymous memory, which the kernel supplies zeroed, and unmaps it on destruction; a
 * move hands the mapping over and leaves the source empty.
 */
#include "main/store/page_block.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;
}  // namespace

page_block::page_block(std::size_t bytes) : size_(bytes) {
    // Blocks of a huge page or more start on a huge-page boundary so the
    // kernel can back them with huge pages.
    std::size_t extra = bytes >= huge_page ? huge_page : 0;
    // The spare 2 MiB leaves room to move the start up to a boundary.
    map_size_ = bytes + extra;
    map_ = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) {
        map_ = nullptr;
        throw std::bad_alloc();
    }
    auto base = reinterpret_cast<uintptr_t>(map_);
    // Rounds up: base 0x201000 becomes 0x400000. The shift stays below 2 MiB, so the block still
    // fits in the mapping.
    uintptr_t aligned = extra ? (base + huge_page - 1) & ~(huge_page - 1) : base;
    data_ = reinterpret_cast<uint8_t*>(aligned);
    // Only a hint: if it is refused, the block works with ordinary pages.
    if (extra) madvise(data_, bytes, MADV_HUGEPAGE);
}

page_block::~page_block() {
    // Takes map_, not data_, which may lie inside the mapping.
    if (map_) munmap(map_, map_size_);
}

page_block::page_block(page_block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

page_block& page_block::operator=(page_block&& other) noexcept {
    if (this != &other) {
        if (map_) munmap(map_, map_size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        map_ = std::exchange(other.map_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
    }
    return *this;
}
