/*
 * Serves named items out of a GResource bundle held in memory. archive_open wraps the caller's
 * bytes, archive_get unpacks an item on first request and caches its GBytes, and archive_close
 * drops the cache and the bundle, which ends every pointer handed out.
 */
#include "platform/kit/archive.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kit {

namespace {
// Items are unpacked once and kept, so callers get stable pointers.
struct archive {
    GResource* resource = nullptr;
    std::mutex mutex;  // guards items
    std::map<std::string, GBytes*, std::less<>> items;
    ~archive() {
        for (auto& [k, b] : items) g_bytes_unref(b);
        if (resource) g_resource_unref(resource);
    }
};
}  // namespace

archive_handle archive_open(const void* data, std::size_t size) {
    if (!data || size == 0) return nullptr;
    GBytes* bytes = g_bytes_new_static(data, size);
    GError* err = nullptr;
    GResource* res = g_resource_new_from_data(bytes, &err);
    // The resource keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    if (!res) {
        if (err) g_error_free(err);
        return nullptr;
    }
    auto* a = new archive;
    a->resource = res;
    return a;
}

void archive_close(archive_handle h) { delete static_cast<archive*>(h); }

archive_item archive_get(archive_handle h, std::string_view path) {
    auto* a = static_cast<archive*>(h);
    if (!a || path.empty()) return {};
    // Held from lookup to insertion, so two threads asking for the same item cannot both unpack it
    // and lose a reference.
    std::lock_guard<std::mutex> lock(a->mutex);
    auto it = a->items.find(path);
    if (it == a->items.end()) {
        // A request for "index.htm" looks up "/app/index.htm"; the cache key stays without the
        // prefix.
        std::string full = "/app/" + std::string(path);
        GBytes* b = g_resource_lookup_data(a->resource, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!b) return {};
        it = a->items.emplace(std::string(path), b).first;
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(it->second, &size);
    return {static_cast<const unsigned char*>(data), size};
}

}  // namespace kit
