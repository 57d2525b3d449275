// A sorted set of disjoint byte ranges: merged on insert, searched by overlap.
#include "platform/engines/bad_span_set.h"

#include <algorithm>
#include <iterator>

namespace engines {

// Keeps ranges as first byte to end, exclusive, and merges on insert, so adding [10, 20) to [0,
// 10) leaves the single range [0, 20). An end that would overflow is clamped to UINT64_MAX. any_
// is set after the first insert and never cleared, which lets lookups skip the lock while the set
// is empty.
void bad_span_set::add(uint64_t first, uint64_t length) {
    if (length == 0) return;
    uint64_t end = first + length < first ? UINT64_MAX : first + length;
    std::lock_guard lock(mu_);
    auto it = spans_.upper_bound(first);
    if (it != spans_.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= first) {
            first = prev->first;
            end = std::max(end, prev->second);
            it = spans_.erase(prev);
        }
    }
    while (it != spans_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = spans_.erase(it);
    }
    spans_.emplace(first, end);
    any_.store(true, std::memory_order_release);
}

std::vector<bad_span> bad_span_set::within(uint64_t first, uint64_t length) const {
    std::vector<bad_span> out;
    if (length == 0 || empty()) return out;
    const uint64_t end = first + length < first ? UINT64_MAX : first + length;
    std::lock_guard lock(mu_);
    auto it = spans_.upper_bound(first);
    // The range starting at or before first may reach into the query; if it ends too early, the a
    // < b test drops it.
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->first < end; ++it) {
        const uint64_t a = std::max(first, it->first), b = std::min(end, it->second);
        if (a < b) out.push_back({a, b - a});
    }
    return out;
}

}  // namespace engines
