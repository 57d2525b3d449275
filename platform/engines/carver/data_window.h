#pragma once
// Bounded random access for the format checks. Offsets are disk offsets;
// nothing past `limit` (the end of the scanned range) is ever returned, so a
// size read from carved data cannot walk a check out of its area. Bytes come
// from the block the loop already holds when they lie inside it, otherwise
// through a small cache filled by pread. One window per thread.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_reader.h"
#include "platform/engines/carver/aligned_bytes.h"
#include "platform/engines/carver/carver.h"

namespace carver {

class data_window {
public:
    static constexpr size_t max_span = 1u << 20;
    static constexpr uint64_t npos = ~uint64_t{0};

    data_window(const byte_reader& reader, uint64_t limit, const std::atomic<bool>& stop);

    // The block [base, base + size) held in memory by the caller.
    void set_block(const uint8_t* data, uint64_t base, size_t size);

    uint64_t limit() const { return limit_; }
    // A new end for the area checked. What was learnt under another end is
    // forgotten: it may rest on bytes now out of bounds.
    void set_limit(uint64_t limit);
    // True once the scan is asked to stop: checks then fail fast.
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    // Pointer to n bytes at off (n <= max_span), valid until the next call;
    // null when they are not all there.
    const uint8_t* span(uint64_t off, size_t n);
    // Up to n bytes at off; the count actually available (may be short).
    size_t peek(uint64_t off, size_t n, const uint8_t** out);
    bool copy(uint64_t off, void* dst, size_t n);

    std::optional<uint8_t> u8(uint64_t off);
    std::optional<uint16_t> le16(uint64_t off);
    std::optional<uint32_t> le32(uint64_t off);
    std::optional<uint64_t> le64(uint64_t off);
    std::optional<uint16_t> be16(uint64_t off);
    std::optional<uint32_t> be32(uint64_t off);
    std::optional<uint64_t> be64(uint64_t off);
    bool equals(uint64_t off, std::string_view bytes);

    // First occurrence of needle in [from, to), or npos. Stretches already
    // searched for the same needle are not searched again: the checks of
    // nearby starts ask for the same ends.
    uint64_t find(uint64_t from, uint64_t to, std::string_view needle);

    // What a format's check learnt at one start that the checks of later
    // starts would otherwise redo (where a chain of records leads, where a
    // proven file ends): one T per tag, kept for the window's life. The
    // disk's bytes do not change under a scan, so neither does what is kept.
    template <class T>
    T& memo(const void* tag) {
        for (auto& m : memos_)
            if (m.tag == tag) return *static_cast<T*>(m.value.get());
        memos_.push_back({tag, std::shared_ptr<void>(std::make_shared<T>())});
        return *static_cast<T*>(memos_.back().value.get());
    }

private:
    bool fill(uint64_t off, size_t n);
    // The search itself; complete is false when a read failed before `to`.
    uint64_t search(uint64_t from, uint64_t to, std::string_view needle, bool& complete);

    // No occurrence of the needle starts in [lo, hi); when next_known, one starts at hi.
    struct searched {
        uint64_t lo, hi;
        bool next_known;
        uint64_t used;
    };
    struct needle_memo {
        std::string needle;
        std::vector<searched> spans;
    };
    std::vector<needle_memo> finds_;
    uint64_t find_clock_ = 0;
    struct tagged {
        const void* tag;
        std::shared_ptr<void> value;
    };
    std::vector<tagged> memos_;

    const byte_reader& reader_;
    uint64_t limit_;
    const std::atomic<bool>& stop_;
    const uint8_t* block_ = nullptr;
    uint64_t block_base_ = 0;
    size_t block_size_ = 0;
    aligned_bytes cache_;  // allocated on first use, never zero-filled
    uint64_t cache_base_ = 0;
    size_t cache_size_ = 0;
};

// Little- and big-endian loads from memory already checked for length.
using base::load_be16;
using base::load_be32;
using base::load_be64;
using base::load_le16;
using base::load_le32;
using base::load_le64;

}  // namespace carver
