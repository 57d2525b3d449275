#include "main/scan/found_sources.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace {

struct registered {
    source_identity id;
    std::shared_ptr<const part_t> part;  // the scanned entry, kept for output checks
};

std::mutex sources_mutex;  // guards sources, stretches and relisted
std::map<std::pair<int, int>, registered> sources;
std::map<std::tuple<int, int, uint64_t>, std::vector<byte_stretch>> stretches;
// The snapshot each pair was relisted into after a miss: a source that is
// gone makes one fresh listing, not one per file of a run.
std::map<const disk_engine*, std::shared_ptr<const disk_snapshot>> relisted;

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

}  // namespace

bool operator==(const source_identity& a, const source_identity& b) {
    return a.disk.dev == b.disk.dev && a.disk.ino == b.disk.ino && a.disk.rdev == b.disk.rdev &&
           a.disk.seq == b.disk.seq && a.disk.base == b.disk.base && a.start == b.start && a.length == b.length;
}

bool identity_of(const part_t& p, source_identity& out) {
    if (!p.disk || !p.part) return false;
    out = source_identity{p.disk->identity, p.part->start, p.part->length};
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
    relisted.clear();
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
    source_identity id;
    {
        std::lock_guard<std::mutex> lock(sources_mutex);
        auto it = sources.find({disk_index, part_index});
        if (it == sources.end()) return pair.get_part(disk_index, part_index);
        id = it->second.id;
    }
    auto snap = pair.snapshot();
    if (auto p = search(*snap, disk_index, part_index, id)) return p;
    {
        std::lock_guard<std::mutex> lock(sources_mutex);
        auto& last = relisted[&pair];
        if (last == snap) return nullptr;
        last = snap;  // claimed before listing, so concurrent misses list once
    }
    auto fresh = pair.refresh();
    {
        std::lock_guard<std::mutex> lock(sources_mutex);
        relisted[&pair] = fresh;
    }
    return search(*fresh, disk_index, part_index, id);
}
