// helper_func_tbl_t: partitions of a disk; the deep-scan slots, served by
// the carver.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "platform/engines/engine_disks.h"
#include "platform/engines/engine_tables.h"
#include "platform/engines/free_space.h"

namespace engines {
namespace {

// Set by the program's threads, read by the raw scan: atomics.
std::atomic<const vfile_tbl_t*> vfile{nullptr};
std::atomic<engine_raw_cb> raw_cb{nullptr};
std::atomic<engine_aux_cb> raw_aux{nullptr};
std::atomic<engine_raw_cb> secondary_raw_cb{nullptr};
std::atomic<engine_aux_cb> secondary_raw_aux{nullptr};
std::atomic<bool> raw_stop_requested{false};
std::atomic<engine_disk*> raw_disk{nullptr};
std::atomic<engine_part*> raw_part{nullptr};
std::atomic<int32_t> raw_step{ENGINE_RAW_STEP_IDLE};
carver::carve_progress raw_progress;

// Raw hits travel as the engine record: a name text, one run, the size.
constexpr uint32_t sector = 512;

// Reads of the scanned disk past its bad sectors: a bad sector reads as
// zeros and costs only itself, not the rest of the block around it.
class engine_disk_reader final : public carver::byte_reader {
public:
    explicit engine_disk_reader(engine_disk* d) : disk_(d) {}
    int64_t read(uint64_t offset, void* buffer, size_t length) const override {
        const auto n = static_cast<uint32_t>(std::min<size_t>(length, 1u << 30));
        if (!disk_->read_all) return disk_->read(disk_, buffer, n, offset);
        return disk_->read_all(disk_, buffer, n, offset, nullptr);
    }
    bool lost() const override {
        if (!disk_->faults) return false;
        engine_read_faults f{};
        disk_->faults(disk_, &f);
        return f.gone != 0;
    }

private:
    engine_disk* disk_;
};

// Every carved kind, enabled unless the program turns it off; null-ended.
std::vector<engine_kind_entry>& kinds_table() {
    static std::vector<engine_kind_entry> table = [] {
        std::vector<engine_kind_entry> t;
        for (const auto& k : carver::carved_kinds()) t.push_back({&k, 1});
        t.push_back({nullptr, 0});
        return t;
    }();
    return table;
}

engine_list_node* list_parts_entry(engine_disk* disk) try { return list_parts(disk); } catch (...) {
    return nullptr;
}
int32_t init_entry() { return 0; }
int32_t raw_target_entry(engine_disk* disk, engine_part* part) {
    // A new raw scan is being set up: older stops are done with; a stop
    // from here on is kept until the scan sees it.
    raw_stop_requested = false;
    raw_disk = disk;
    raw_part = part;
    return disk && part ? 0 : -1;
}
void set_raw_callback_entry(engine_raw_cb cb, engine_aux_cb aux) {
    raw_cb = cb;
    raw_aux = aux;
}
// The second callback pair is kept; the carver has no second stream of hits.
void set_secondary_raw_callback_entry(engine_raw_cb cb, engine_aux_cb aux) {
    secondary_raw_cb = cb;
    secondary_raw_aux = aux;
}
void raw_stop_entry() { raw_stop_requested = true; }
void set_vfile_entry(const vfile_tbl_t* t) { vfile = t; }
uint64_t raw_total_entry() { return raw_progress.total.load(); }
uint64_t raw_done_entry() { return raw_progress.scanned.load(); }
int32_t raw_step_entry() { return raw_step.load(); }

int32_t raw_scan_entry() try {
    engine_disk* disk = raw_disk;
    engine_part* part = raw_part;
    const engine_raw_cb cb = raw_cb;
    if (!disk || !part || !disk->read) return -1;
    raw_progress.total = part->length;
    raw_progress.scanned = 0;
    raw_progress.hits = 0;
    std::vector<bool> enabled;
    for (const auto& k : kinds_table())
        if (k.kind) enabled.push_back(k.enabled != 0);
    raw_step = ENGINE_RAW_STEP_CARVING;
    engine_disk_reader reader(disk);
    // A partition whose file system reads: its files are listed by name,
    // so only the space they leave free is carved (what lies there is all
    // that is left of deleted ones). Anything else is carved whole.
    std::vector<carver::byte_run> carved;
    if (auto free = partition_free_space(part, raw_stop_requested)) carved = std::move(*free);
    else if (part->length) carved.push_back({part->start, part->start + part->length - 1});
    carver::carve(
        reader, std::move(carved), enabled,
        [&](const carver::carve_hit& h) {
            // A file whose bytes lie in several stretches (data
            // resident in a file record, with the bytes its fixups
            // replaced kept elsewhere in the record) goes out with
            // all of them, in order, behind the chain's head.
            if (!cb || h.runs.empty()) return;
            engine_run head{};
            std::vector<engine_run> runs(h.runs.size());
            engine_run* prev = &head;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                runs[i].first = h.runs[i].first;
                runs[i].last = h.runs[i].last;
                runs[i].used = 1;
                runs[i].prev = prev;
                prev->next = &runs[i];
                prev = &runs[i];
            }
            prev->next = &head;
            head.prev = prev;
            engine_raw_hit hit{};
            std::snprintf(hit.name, sizeof hit.name, "f%llu.%s",
                          static_cast<unsigned long long>((h.offset - part->start) / sector), h.ext.c_str());
            hit.runs = &head;
            hit.size = h.size;
            hit.ext = carver::carved_kinds()[static_cast<size_t>(h.kind)].ext;
            cb(&hit);
        },
        raw_progress, raw_stop_requested);
    raw_step = ENGINE_RAW_STEP_IDLE;
    raw_stop_requested = false;
    return 0;
} catch (...) {
    raw_step = ENGINE_RAW_STEP_IDLE;
    raw_stop_requested = false;
    return -1;
}
engine_kind_entry* kinds_entry() { return kinds_table().data(); }

}  // namespace

// Designated in the table's order, as td_table is.
helper_func_tbl_t helper_table() {
    return {
        .list_parts = &list_parts_entry,                                  // 3
        .init = &init_entry,                                              // 5
        .raw_target = &raw_target_entry,                                  // 6
        .set_raw_callback = &set_raw_callback_entry,                      // 8
        .raw_stop = &raw_stop_entry,                                      // 9
        .set_secondary_raw_callback = &set_secondary_raw_callback_entry,  // 10
        .set_vfile = &set_vfile_entry,                                    // 11
        .raw_total = &raw_total_entry,                                    // 12
        .raw_done = &raw_done_entry,                                      // 13
        .raw_step = &raw_step_entry,                                      // 14
        .raw_scan = &raw_scan_entry,                                      // 15
        .kinds = &kinds_entry,                                            // 19
    };
}

}  // namespace engines
