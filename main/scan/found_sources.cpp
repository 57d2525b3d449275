#include "main/scan/found_sources.h"

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "main/scan/source_location.h"

namespace {

// How long a lookup that missed waits for a listing under way: it may be
// the one that brings the source, yet a disk that hangs it holds no one long.
constexpr auto listing_wait = std::chrono::seconds(20);

struct registered {
    source_identity id;
    std::shared_ptr<const part_t> part;  // the scanned entry, kept for output checks
};

// A source as one pair reads it (null when found gone), judged again once
// the pair's lists changed: a file replaced at its path is another source.
struct resolved_source {
    source_identity id;
    std::shared_ptr<part_t> part;
    std::shared_ptr<const disk_snapshot> judged_on;
};

std::mutex sources_mutex;  // guards sources, stretches and resolved
std::map<std::pair<int, int>, registered> sources;
std::map<std::tuple<int, int, uint64_t>, std::vector<byte_stretch>> stretches;
std::map<const disk_engine*, std::vector<resolved_source>> resolved;

std::shared_ptr<part_t> search(const disk_snapshot& snap, int disk_index, int part_index, const source_identity& id) {
    source_identity seen;
    if (disk_index >= 0 && static_cast<std::size_t>(disk_index) < snap.disks.size()) {
        const auto& parts = snap.disks[static_cast<std::size_t>(disk_index)].parts;
        if (part_index >= 0 && static_cast<std::size_t>(part_index) < parts.size()) {
            const auto& p = parts[static_cast<std::size_t>(part_index)];
            if (identity_of(*p, seen) && seen == id) return p;
        }
    }
    for (const auto& d : snap.disks)
        for (const auto& p : d.parts)
            if (identity_of(*p, seen) && seen == id) return p;
    return nullptr;
}

std::shared_ptr<part_t> search(const std::vector<std::shared_ptr<part_t>>& parts, const source_identity& id) {
    source_identity seen;
    for (const auto& p : parts)
        if (identity_of(*p, seen) && seen == id) return p;
    return nullptr;
}

// The pair's answer for id on these lists; found is false when there is none.
std::shared_ptr<part_t> earlier(const disk_engine& pair, const source_identity& id,
                                const std::shared_ptr<const disk_snapshot>& snap, bool& found) {
    found = false;
    std::lock_guard<std::mutex> lock(sources_mutex);
    for (const auto& r : resolved[&pair])
        if (r.id == id && r.judged_on == snap) {
            found = true;
            return r.part;
        }
    return nullptr;
}

// Keeps the answer; a concurrent lookup that answered first on the same
// lists wins, so every reader of a source shares one entry (one volume).
std::shared_ptr<part_t> keep(const disk_engine& pair, const source_identity& id, std::shared_ptr<part_t> part,
                             std::shared_ptr<const disk_snapshot> snap) {
    std::lock_guard<std::mutex> lock(sources_mutex);
    auto& list = resolved[&pair];
    for (auto& r : list) {
        if (!(r.id == id)) continue;
        if (r.judged_on == snap && r.part) return r.part;
        r.part = std::move(part);
        r.judged_on = std::move(snap);
        return r.part;
    }
    list.push_back(resolved_source{id, part, std::move(snap)});
    return part;
}

std::shared_ptr<part_t> lookup(disk_engine& pair, const source_identity& id, const char* device_path, int disk_index,
                               int part_index) {
    if (!pair.loaded()) return nullptr;
    auto snap = pair.snapshot();
    bool found = false;
    if (auto p = earlier(pair, id, snap, found); found) return p;
    if (auto p = search(*snap, disk_index, part_index, id)) return keep(pair, id, p, snap);
    // Not listed (the pair listed before the source came, or lists elsewhere
    // now): open that one source by itself.
    source_location at;
    if (locate_source(id, device_path, at))
        if (auto p = search(pair.open_alone(at.path), id)) return keep(pair, id, p, snap);
    // A listing under way may bring it: wait for that one, never start one.
    pair.wait_refreshed(listing_wait);
    snap = pair.snapshot();
    return keep(pair, id, search(*snap, disk_index, part_index, id), snap);
}

}  // namespace

bool operator==(const source_identity& a, const source_identity& b) {
    return a.disk.dev == b.disk.dev && a.disk.ino == b.disk.ino && a.disk.rdev == b.disk.rdev &&
           a.disk.seq == b.disk.seq && a.disk.base == b.disk.base && a.start == b.start && a.length == b.length &&
           a.kind == b.kind;
}

bool identity_of(const part_t& p, source_identity& out) {
    if (!p.disk || !p.part) return false;
    // A volume object reads from its base on: its range is told from the
    // start of the file or device, as a partition of the whole disk is.
    out = source_identity{p.disk->identity, p.disk->identity.base + p.part->start, p.part->length, p.part->kind};
    out.disk.base = 0;
    return true;
}

void register_found_source(const part_t& p) {
    source_identity id;
    if (!identity_of(p, id)) return;
    std::lock_guard<std::mutex> lock(sources_mutex);
    sources[{p.disk_index, p.index}] = registered{id, std::make_shared<const part_t>(p)};
}

void clear_found_sources() {
    std::lock_guard<std::mutex> lock(sources_mutex);
    sources.clear();
    stretches.clear();
    resolved.clear();
}

void register_hit_stretches(int disk_index, int part_index, uint64_t offset, std::vector<byte_stretch> list) {
    std::lock_guard<std::mutex> lock(sources_mutex);
    stretches[{disk_index, part_index, offset}] = std::move(list);
}

std::vector<byte_stretch> hit_stretches(int disk_index, int part_index, uint64_t offset) {
    std::lock_guard<std::mutex> lock(sources_mutex);
    auto it = stretches.find({disk_index, part_index, offset});
    return it == stretches.end() ? std::vector<byte_stretch>{} : it->second;
}

std::vector<std::shared_ptr<const part_t>> found_sources() {
    std::lock_guard<std::mutex> lock(sources_mutex);
    std::vector<std::shared_ptr<const part_t>> out;
    for (const auto& [key, s] : sources) out.push_back(s.part);
    return out;
}

std::shared_ptr<part_t> found_part(disk_engine& pair, int disk_index, int part_index) {
    if (!pair.loaded()) return nullptr;
    std::shared_ptr<const part_t> scanned;
    source_identity id;
    {
        std::lock_guard<std::mutex> lock(sources_mutex);
        auto it = sources.find({disk_index, part_index});
        if (it == sources.end()) return pair.get_part(disk_index, part_index);
        id = it->second.id;
        scanned = it->second.part;
    }
    return lookup(pair, id, scanned->disk ? scanned->disk->device_path : nullptr, disk_index, part_index);
}

std::shared_ptr<part_t> source_in(disk_engine& pair, const part_t& p) {
    source_identity id;
    if (!identity_of(p, id)) return nullptr;
    return lookup(pair, id, p.disk->device_path, p.disk_index, p.index);
}
