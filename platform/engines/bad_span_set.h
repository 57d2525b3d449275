#pragma once
// The byte ranges of a volume that could not be read, kept for the volume's
// life: TSK caches what it read (zeros for these), so a read served from that
// cache later must still learn which of its bytes are not the disk's.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/engines/engine_disks.h"

namespace engines {

class bad_span_set {
public:
    void add(uint64_t first, uint64_t length);
    bool empty() const { return !any_.load(std::memory_order_acquire); }
    // The bad pieces of [first, first + length), in order, clipped to it.
    std::vector<bad_span> within(uint64_t first, uint64_t length) const;

private:
    mutable std::mutex mu_;               // guards spans_; written by the image reader, read by file reads
    std::map<uint64_t, uint64_t> spans_;  // first -> end, disjoint and never touching
    std::atomic<bool> any_{false};
};

}  // namespace engines
