/*
 * Keeps preview bytes in one map under a mutex and hands them out as shared, read-only blocks.
 */
#include "main/scan/preview_cache.h"

#include <map>
#include <mutex>

namespace {
std::mutex cache_mutex;  // guards cache
std::map<std::string, std::shared_ptr<const std::string>> cache;
}  // namespace

std::shared_ptr<const std::string> get_cached_resource(const std::string& id) {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto it = cache.find(id);
    return it == cache.end() ? nullptr : it->second;
}

void put_cached_resource(const std::string& id, std::string bytes) {
    auto block = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard<std::mutex> lock(cache_mutex);
    // Replaces an earlier block under the same id; readers still holding that block keep it alive,
    // as they do after a clear.
    cache[id] = std::move(block);
}

void clear_cached_resources() {
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache.clear();
}
