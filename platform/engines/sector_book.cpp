// The process-wide book of bad sectors, one per disk file.
#include "platform/engines/sector_book.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace sector_book {

// Each disk key maps to one book, whose mutex guards both its merged half-open stretches of bad
// sectors and its list of running searches. A reader claims a stretch with begin_search, records
// findings through add_bad and releases it with end_search, which wakes the callers blocked in
// wait_searches. The separate books_mu covers just the lookup, so work on one disk does not hold
// up another.
struct book {
    std::mutex mu;
    std::condition_variable searches_ended;
    std::map<uint64_t, uint64_t> bad;  // first -> one past last, disjoint, not adjacent
    std::vector<std::pair<uint64_t, uint64_t>> searches;
};

namespace {

std::mutex books_mu;
// Never destroyed: engine threads may read through a book while the process ends.
auto& books = *new std::map<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>, std::unique_ptr<book>>;

// The caller holds b.mu. Stretches are disjoint, so only the last one starting at or before s can
// contain it: with 10 -> 13, sector 12 is bad and 13 is not.
bool bad_locked(const book& b, uint64_t s) {
    auto it = b.bad.upper_bound(s);
    return it != b.bad.begin() && std::prev(it)->second > s;
}

bool overlaps_search(const book& b, uint64_t first, uint64_t end) {
    return std::any_of(b.searches.begin(), b.searches.end(),
                       [&](const auto& s) { return s.first < end && first < s.second; });
}

}  // namespace

book* book_of(const disk_key& key) {
    std::lock_guard lock(books_mu);
    auto& slot = books[{key.dev, key.ino, key.rdev, key.diskseq, key.mount}];
    if (!slot) slot = std::make_unique<book>();
    return slot.get();
}

bool is_bad(book* b, uint64_t sector) {
    std::lock_guard lock(b->mu);
    return bad_locked(*b, sector);
}

uint64_t next_bad(book* b, uint64_t sector) {
    std::lock_guard lock(b->mu);
    if (bad_locked(*b, sector)) return sector;
    auto it = b->bad.upper_bound(sector);
    return it == b->bad.end() ? none : it->first;
}

uint64_t prev_bad(book* b, uint64_t sector) {
    std::lock_guard lock(b->mu);
    auto it = b->bad.lower_bound(sector);
    if (it == b->bad.begin()) return none;
    --it;
    // The stretch may run past sector, hence the cap: with 10 -> 20, asking before 15 gives 14 and
    // before 30 gives 19.
    return std::min(it->second, sector) - 1;
}

uint64_t add_stretch(std::map<uint64_t, uint64_t>& stretches, uint64_t first, uint64_t end) {
    if (end <= first) return 0;
    uint64_t added = end - first;
    uint64_t lo = first, hi = end;
    auto it = stretches.upper_bound(first);
    // A stretch ending exactly at first is taken too, which keeps the map free of adjacent
    // stretches.
    if (it != stretches.begin() && std::prev(it)->second >= first) --it;
    while (it != stretches.end() && it->first <= end) {
        const uint64_t overlap_lo = std::max(it->first, first), overlap_hi = std::min(it->second, end);
        // Adding [12, 16) to 10 -> 13 and 15 -> 18 starts at 4, loses 1 for each overlap and
        // returns 2, leaving 10 -> 18.
        if (overlap_hi > overlap_lo) added -= overlap_hi - overlap_lo;
        lo = std::min(lo, it->first);
        hi = std::max(hi, it->second);
        it = stretches.erase(it);
    }
    stretches.emplace(lo, hi);
    return added;
}

uint64_t add_bad(book* b, uint64_t first, uint64_t end) {
    std::lock_guard lock(b->mu);
    return add_stretch(b->bad, first, end);
}

bool begin_search(book* b, uint64_t first, uint64_t end) {
    std::lock_guard lock(b->mu);
    // Checked and marked under one lock, so two readers cannot both claim overlapping sectors.
    if (overlaps_search(*b, first, end)) return false;
    b->searches.emplace_back(first, end);
    return true;
}

void end_search(book* b, uint64_t first, uint64_t end) {
    {
        std::lock_guard lock(b->mu);
        // Only the exact pair given to begin_search matches; other bounds leave the search
        // standing.
        auto it = std::find(b->searches.begin(), b->searches.end(), std::make_pair(first, end));
        if (it != b->searches.end()) b->searches.erase(it);
    }
    b->searches_ended.notify_all();
}

bool wait_searches(book* b, uint64_t first, uint64_t end, unsigned timeout_ms) {
    std::unique_lock lock(b->mu);
    return b->searches_ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return !overlaps_search(*b, first, end); });
}

}  // namespace sector_book
