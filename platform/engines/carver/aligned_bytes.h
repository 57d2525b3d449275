#pragma once
// Buffers the disk is read into, on a 64-byte grid: the kernel copies from
// the page cache into a buffer off that grid several times slower, and large
// allocations come 16 bytes past a page.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace carver {

inline constexpr std::size_t read_grid = 64;

struct aligned_delete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{read_grid}); }
};
using aligned_bytes = std::unique_ptr<uint8_t[], aligned_delete>;

inline aligned_bytes make_aligned_bytes(std::size_t n) {
    return aligned_bytes(static_cast<uint8_t*>(::operator new[](n, std::align_val_t{read_grid})));
}

}  // namespace carver
