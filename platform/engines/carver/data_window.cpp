/*
 * Serves bytes at disk offsets to the format checks and searches them for byte strings. The typed
 * loads, copy and equals go through span, which wants all n bytes; span goes through peek, which
 * takes them from the caller's block or from the cache that fill loads. find remembers per needle
 * which stretches were searched and sends search over the rest. Cache and search memory change
 * without locking, and the next call may overwrite the bytes behind a returned pointer.
 */
#include "platform/engines/carver/data_window.h"

#include <algorithm>

namespace carver {

namespace {
// A cache fill reads at least this much: walks read many small headers close
// together, and a jump far ahead costs one read either way.
constexpr size_t fill_size = 64u << 10;
}  // namespace

data_window::data_window(const byte_reader& reader, uint64_t limit, const std::atomic<bool>& stop)
    : reader_(reader), limit_(limit), stop_(stop) {}

void data_window::set_block(const uint8_t* data, uint64_t base, size_t size) {
    block_ = data;
    block_base_ = base;
    block_size_ = size;
}

void data_window::set_limit(uint64_t limit) {
    if (limit == limit_) return;
    limit_ = limit;
    finds_.clear();
    memos_.clear();
    cache_size_ = 0;
}

bool data_window::fill(uint64_t off, size_t n) {
    if (stopped()) return false;
    if (!cache_) cache_ = make_aligned_bytes(max_span + fill_size);
    size_t want = std::max(n, fill_size);
    // peek has checked that off is below limit_, so the subtraction cannot wrap. With limit_
    // 100000 and off 90000, want shrinks from 65536 to 10000.
    if (off + want > limit_) want = static_cast<size_t>(limit_ - off);
    int64_t got = reader_.read(off, cache_.get(), want);
    if (got < 0) {
        cache_size_ = 0;
        return false;
    }
    cache_base_ = off;
    cache_size_ = static_cast<size_t>(got);
    return cache_size_ >= n;
}

size_t data_window::peek(uint64_t off, size_t n, const uint8_t** out) {
    *out = nullptr;
    if (off >= limit_ || n == 0) return 0;
    // The cut to max_span also keeps the read within the cache's allocation.
    n = static_cast<size_t>(std::min<uint64_t>({n, limit_ - off, max_span}));
    if (block_ && off >= block_base_ && off - block_base_ < block_size_) {
        size_t in = static_cast<size_t>(block_base_ + block_size_ - off);
        // The block serves only requests it holds whole. One that crosses its end goes to the
        // cache, so the caller still gets one contiguous run.
        if (in >= n) {
            *out = block_ + (off - block_base_);
            return n;
        }
    }
    if (!(cache_size_ && off >= cache_base_ && off + n <= cache_base_ + cache_size_)) {
        fill(off, n);
        // The result of fill is ignored because a short read is still of use here. A cache that
        // does not start at off was left over from before a stop request.
        if (cache_size_ == 0 || cache_base_ != off) return 0;
    }
    size_t have = static_cast<size_t>(std::min<uint64_t>(n, cache_base_ + cache_size_ - off));
    *out = cache_.get() + (off - cache_base_);
    return have;
}

const uint8_t* data_window::span(uint64_t off, size_t n) {
    // off is compared with the limit first, since limit_ - off would wrap otherwise. A zero n
    // passes this line but still yields null, as peek gives no pointer for it.
    if (n > max_span || off > limit_ || n > limit_ - off) return nullptr;
    const uint8_t* p = nullptr;
    return peek(off, n, &p) == n ? p : nullptr;
}

bool data_window::copy(uint64_t off, void* dst, size_t n) {
    const uint8_t* p = span(off, n);
    if (!p) return false;
    std::memcpy(dst, p, n);
    return true;
}

std::optional<uint8_t> data_window::u8(uint64_t off) {
    const uint8_t* p = span(off, 1);
    return p ? std::optional<uint8_t>(*p) : std::nullopt;
}
std::optional<uint16_t> data_window::le16(uint64_t off) {
    const uint8_t* p = span(off, 2);
    return p ? std::optional<uint16_t>(load_le16(p)) : std::nullopt;
}
std::optional<uint32_t> data_window::le32(uint64_t off) {
    const uint8_t* p = span(off, 4);
    return p ? std::optional<uint32_t>(load_le32(p)) : std::nullopt;
}
std::optional<uint64_t> data_window::le64(uint64_t off) {
    const uint8_t* p = span(off, 8);
    return p ? std::optional<uint64_t>(load_le64(p)) : std::nullopt;
}
std::optional<uint16_t> data_window::be16(uint64_t off) {
    const uint8_t* p = span(off, 2);
    return p ? std::optional<uint16_t>(load_be16(p)) : std::nullopt;
}
std::optional<uint32_t> data_window::be32(uint64_t off) {
    const uint8_t* p = span(off, 4);
    return p ? std::optional<uint32_t>(load_be32(p)) : std::nullopt;
}
std::optional<uint64_t> data_window::be64(uint64_t off) {
    const uint8_t* p = span(off, 8);
    return p ? std::optional<uint64_t>(load_be64(p)) : std::nullopt;
}

bool data_window::equals(uint64_t off, std::string_view bytes) {
    const uint8_t* p = span(off, bytes.size());
    return p && std::memcmp(p, bytes.data(), bytes.size()) == 0;
}

uint64_t data_window::search(uint64_t from, uint64_t to, std::string_view needle, bool& complete) {
    constexpr size_t chunk = 256u << 10;
    complete = true;
    while (from < to && to - from >= needle.size()) {
        const uint8_t* p = nullptr;
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, to - from));
        size_t got = peek(from, want, &p);
        if (got < needle.size()) {
            complete = false;
            return npos;
        }
        const uint8_t* hit = static_cast<const uint8_t*>(memmem(p, got, needle.data(), needle.size()));
        if (hit) return from + static_cast<uint64_t>(hit - p);
        // Keep the last needle.size() - 1 bytes for the next round, so a match across two chunks
        // is found: with a 4-byte needle and 262144 bytes read, from moves by 262141.
        from += got - (needle.size() - 1);
    }
    return npos;
}

uint64_t data_window::find(uint64_t from, uint64_t to, std::string_view needle) {
    // An empty needle must not get further: needle.size() - 1 would wrap below.
    if (needle.empty() || needle.size() > 4096) return npos;
    to = std::min(to, limit_);
    if (from >= to || to - from < needle.size()) return npos;
    constexpr size_t max_needles = 8, max_spans = 64;
    auto m = std::find_if(finds_.begin(), finds_.end(), [&](const needle_memo& x) { return x.needle == needle; });
    if (m == finds_.end()) {
        if (finds_.size() == max_needles) finds_.erase(finds_.begin());
        finds_.push_back({std::string(needle), {}});
        m = finds_.end() - 1;
    }
    // A span is reusable when from lies in it or exactly at its end: no match starts before hi, so
    // the search can resume there.
    auto span_at =
        std::find_if(m->spans.begin(), m->spans.end(), [&](const searched& s) { return s.lo <= from && from <= s.hi; });
    if (span_at == m->spans.end()) {
        // The span with the lowest used value, the one longest unused, makes room.
        if (m->spans.size() == max_spans)
            m->spans.erase(std::min_element(m->spans.begin(), m->spans.end(),
                                            [](const searched& a, const searched& b) { return a.used < b.used; }));
        m->spans.push_back({from, from, false, 0});
        span_at = m->spans.end() - 1;
    }
    searched& s = *span_at;
    s.used = ++find_clock_;
    // The first match after from is already known to be at hi, but it counts only if it ends by
    // to.
    if (s.next_known) return s.hi + needle.size() <= to ? s.hi : npos;
    bool complete = true;
    const uint64_t hit = search(s.hi, to, needle, complete);
    if (hit != npos) {
        s.hi = hit;
        s.next_known = true;
    } else if (complete) {
        // Only starts where the whole needle fits were ruled out: with to 1000 and 4 bytes, hi
        // becomes 997. After a failed read hi stays put, so a later call tries that stretch again.
        s.hi = std::max(s.hi, to - (needle.size() - 1));
    }
    return hit;
}

}  // namespace carver
