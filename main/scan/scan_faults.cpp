#include "main/scan/scan_faults.h"

#include <algorithm>
#include <utility>

#include "main/disks/engine_pairs.h"
#include "main/scan/found_sources.h"

namespace {

engine_read_faults faults_now(const engine_disk* disk) {
    engine_read_faults f{};
    if (disk && disk->faults) disk->faults(disk, &f);
    return f;
}

bool same_file(const engine_disk_identity& a, const engine_disk_identity& b) {
    return a.dev == b.dev && a.ino == b.ino && a.rdev == b.rdev && a.seq == b.seq;
}

// Whether record `inner` lies within record `outer` of the same file.
bool within(const engine_disk& inner, const engine_disk& outer) {
    return same_file(inner.identity, outer.identity) && inner.identity.base >= outer.identity.base &&
           inner.identity.base - outer.identity.base + inner.size <= outer.size;
}

struct counted {
    const engine_disk* disk;
    uint64_t bad;
};

// The sectors one pair's records met: a record nested in another is part
// of it; siblings read apart and add up.
uint64_t pair_total(std::vector<counted> records) {
    // Outer records first, so each one's parent comes before it.
    std::stable_sort(records.begin(), records.end(),
                     [](const counted& a, const counted& b) { return a.disk->size > b.disk->size; });
    const std::size_t n = records.size();
    std::vector<std::size_t> parent(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j-- > 0;)
            if (within(*records[i].disk, *records[j].disk)) {
                parent[i] = j;  // the smallest record around it
                break;
            }
    // Inner records last: each value is final before its parent reads it.
    std::vector<uint64_t> inner_sum(n, 0);
    uint64_t total = 0;
    for (std::size_t i = n; i-- > 0;) {
        const uint64_t value = std::max(records[i].bad, inner_sum[i]);
        if (parent[i] == n) total += value;
        else inner_sum[parent[i]] += value;
    }
    return total;
}

}  // namespace

scan_fault_counts::scan_fault_counts(const std::vector<fault_source>& sources) {
    for (const auto& s : sources) add(s);
}

void scan_fault_counts::add(const fault_source& source) {
    if (!source.disk || !source.disk->faults) return;
    const engine_read_faults start = faults_now(source.disk);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : held_)
        if (h.source.disk == source.disk) return;
    held_.push_back(held{source, start});
}

read_faults_met scan_fault_counts::since_start() const {
    std::lock_guard<std::mutex> lock(mutex_);
    read_faults_met met;
    uint64_t most_bad = 0;
    int gone_error = 0;
    for (const fault_reader reader : {fault_reader::scan, fault_reader::tags, fault_reader::journal}) {
        std::vector<counted> records;
        for (const auto& h : held_) {
            if (h.source.reader != reader) continue;
            const engine_read_faults now = faults_now(h.source.disk);
            const uint64_t bad = now.bad_sectors > h.start.bad_sectors ? now.bad_sectors - h.start.bad_sectors : 0;
            records.push_back({h.source.disk, bad});
            // The error told is that of the record that met the most.
            if (bad > most_bad && now.last_error) {
                most_bad = bad;
                met.read_error = static_cast<int>(now.last_error);
            }
            // A disk gone before the scan began is gone for this scan too:
            // whatever it read since gave nothing.
            if (now.gone) {
                met.disk_gone = true;
                if (!gone_error) gone_error = static_cast<int>(now.last_error);
            }
        }
        met.unreadable_sectors = std::max(met.unreadable_sectors, pair_total(std::move(records)));
    }
    if (!met.read_error) met.read_error = gone_error;
    return met;
}

std::vector<fault_source> scan_fault_sources(const std::vector<std::shared_ptr<part_t>>& parts) {
    std::vector<fault_source> out;
    for (const auto& p : parts) {
        if (!p || !p->disk) continue;
        out.push_back({fault_reader::scan, p->disk});
        // The entry title extraction will read through.
        if (auto q = source_in(tags_pair(), *p)) out.push_back({fault_reader::tags, q->disk});
    }
    return out;
}

disk_gone_watch::disk_gone_watch(std::shared_ptr<const scan_fault_counts> counts, std::function<void()> on_gone,
                                 std::chrono::milliseconds interval) {
    thread_ = std::thread([this, counts = std::move(counts), on_gone = std::move(on_gone), interval] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, interval, [this] { return ending_; })) {
            lock.unlock();
            const bool gone = counts->since_start().disk_gone;
            if (gone) {
                fired_ = true;
                on_gone();
                return;
            }
            lock.lock();
        }
    });
}

disk_gone_watch::~disk_gone_watch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}
