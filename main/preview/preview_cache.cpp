/*
 * Keeps preview bytes in memory, found by cache id. ids maps an id to its place in entries, so the
 * two grow and empty together under cache_mutex. A reader reserves a slot, reads without the lock,
 * then fills the slot, which puts the complete block in place by pointer.
 */
#include "main/preview/preview_cache.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

struct preview_entry {
    // Set before the entry is shared and not changed after, so fills read it without the lock.
    uint32_t capacity = 0;
    std::shared_ptr<const std::string> bytes;  // null until filled; guarded by cache_mutex
};

namespace {
std::mutex cache_mutex;  // guards ids, entries and every entry's bytes
std::map<std::string, uint32_t> ids;
std::vector<std::shared_ptr<preview_entry>> entries;
}  // namespace

preview_slot reserve_cached_resource(const std::string& id, uint64_t size) {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = ids.find(id);
    if (it != ids.end()) {
        const auto& e = entries[it->second];
        return {it->second, e->capacity, e};
    }
    auto e = std::make_shared<preview_entry>();
    // Limited while still 64-bit, so a size of 5 GiB becomes 10485760 and not a truncated
    // remainder.
    e->capacity = static_cast<uint32_t>(std::min<uint64_t>(size, preview_block_limit));
    const auto index = static_cast<uint32_t>(entries.size());
    entries.push_back(e);
    ids.emplace(id, index);
    return {index, e->capacity, e};
}

void fill_cached_resource(const preview_slot& slot, std::string bytes) {
    if (!slot.entry) return;
    if (bytes.size() > slot.entry->capacity) bytes.resize(slot.entry->capacity);
    fill_cached_resource(slot, std::make_shared<const std::string>(std::move(bytes)));
}

void fill_cached_resource(const preview_slot& slot, std::shared_ptr<const std::string> bytes) {
    if (!slot.entry || !bytes) return;
    if (bytes->size() > slot.entry->capacity)
        bytes = std::make_shared<const std::string>(*bytes, 0, slot.entry->capacity);
    std::lock_guard<std::mutex> lock(cache_mutex);
    slot.entry->bytes = std::move(bytes);
}

std::shared_ptr<const std::string> get_cached_resource(const std::string& id) {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = ids.find(id);
    return it == ids.end() ? nullptr : entries[it->second]->bytes;
}

void put_cached_resource(const std::string& id, std::string bytes) {
    // An id already cached keeps its first capacity: 250 bytes put into an entry reserved for 100
    // are cut to 100.
    const preview_slot slot = reserve_cached_resource(id, bytes.size());
    fill_cached_resource(slot, std::move(bytes));
}

void clear_cached_resources() {
    // Declared outside the locked block so that the entries are released after the mutex is.
    std::vector<std::shared_ptr<preview_entry>> released;
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        released.swap(entries);
        ids.clear();
    }
    // Blocks still held by a reader or a "rec:" answer live on in their holders.
}
