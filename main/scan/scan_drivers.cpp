#include "main/scan/scan_drivers.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "main/disks/disk_lists.h"
#include "main/disks/engine_pairs.h"
#include "main/scan/carve_ahead.h"
#include "main/scan/fast_scan.h"
#include "main/scan/found_sources.h"
#include "main/scan/journal_deletions.h"
#include "main/scan/journal_link.h"
#include "main/scan/journal_volume.h"
#include "main/scan/progress_reporter.h"
#include "main/scan/recycle_bin_scan.h"
#include "main/scan/scan_faults.h"
#include "main/scan/scan_hooks.h"
#include "main/scan/scan_state.h"
#include "main/scan/source_events.h"
#include "main/scan/source_location.h"
#include "main/scan/title_extraction.h"
#include "platform/base/utf_convert.h"

namespace {

// A source that never reports done must not hold a driver for ever.
constexpr auto last_sources_limit = std::chrono::minutes(30);

// The faults of the records a driver reads through, and the watch that
// stops its stages as a user's Stop does once the disk no longer answers:
// what is left to read would only be read as nothing.
class driver_faults {
public:
    driver_faults(scan_window w, const std::vector<std::shared_ptr<part_t>>& parts)
        : counts_(std::make_shared<scan_fault_counts>(scan_fault_sources(parts))),
          watch_(std::make_unique<disk_gone_watch>(counts_, [w]() mutable {
              spdlog::warn("scan: the disk stopped answering, the scan ends");
              stop_scan(w, false);
          })) {}

    scan_fault_counts& counts() { return *counts_; }

    // Ends the watch; what the scan met.
    read_faults_met finish() {
        watch_.reset();
        return counts_->since_start();
    }

private:
    std::shared_ptr<scan_fault_counts> counts_;
    std::unique_ptr<disk_gone_watch> watch_;
};

void open_part(part_t& p) {
    if (p.open_status != 0) scan_pair().open(p);
}

// A snapshot of the partition for the builders, with the scan word set.
std::shared_ptr<const part_t> scan_copy(scan_state& state, const part_t& p) {
    auto copy = std::make_shared<part_t>(p);
    copy->context.scan_flag = 1;
    register_found_source(*copy);
    state.set_current_part(copy);
    return copy;
}

void fast_scan(scan_state& state, const part_t& p) {
    auto copy = std::const_pointer_cast<part_t>(scan_copy(state, p));
    run_fast_scan(copy->disk, copy->part, &copy->context);
}

// The journal sync of an NTFS partition: the worker reads the partition's
// byte range itself; its results come back on RPC threads.
void start_journal_sync(const part_t& p, driver_faults& faults) {
    if (!p.part || p.part->kind != ENGINE_KIND_NTFS || p.root_path.size() < 2) return;
    const std::string letter = base::utf16_to_utf8(p.root_path.substr(0, p.root_path.find(u':')));
    // The worker reads the partition's own bytes, found by what they are:
    // asking the drive table would list, and wait on, every disk.
    source_identity id;
    source_location at;
    if (!identity_of(p, id) || !locate_source(id, p.disk->device_path, at)) return;
    const journal_partition target{letter + ":", at.path, at.first, at.length};
    register_found_source(p);
    // Results resolve their folders through the sync's own mft pair; without
    // it they could not be placed, so the worker is not started at all.
    journal_volume resolver = open_journal_volume(p);
    if (!resolver.pair) {
        spdlog::warn("journal sync: the partition cannot be opened for its folder lookups");
        return;
    }
    faults.counts().add({fault_reader::journal, resolver.part->disk});
    auto copy = std::make_shared<const part_t>(p);
    auto deliver = installed_scan_hooks().journal_entry;
    spdlog::info("start scan logfile");
    start_logfile_sync(target, [copy, resolver, deliver](NTFS_USN usn) {
        if (!deliver) return;
        // Only files that are gone are filed: the volume tells which names still live.
        const journal_live_facts facts = read_live_facts(*resolver.pair, resolver.volume, usn);
        std::optional<NTFS_USN> gone = settle_journal_result(std::move(usn), facts);
        if (gone) deliver(std::move(*gone), resolver.pair->td(), resolver.volume, *copy);
    });
}

void ignore_aux() {}
void ignore_hit(engine_raw_hit*) {}

// The deep scan of one target through the scan pair's carver; its hits reach
// the raw-entry builder on this thread, or, for a pass started ahead, the
// held ones on this thread and the later ones on the pass's. Returns when
// the pass has ended or was stopped.
void deep_scan(scan_state& state, const part_t& p, bool start_titles, bool started_ahead = false) {
    const scan_hooks& hooks = installed_scan_hooks();
    if (start_titles) start_title_extraction(hooks.title_record);
    auto copy = scan_copy(state, p);
    if (started_ahead) {
        release_carve_ahead();
        return;
    }
    disk_engine& pair = scan_pair();
    if (!pair.loaded() || !copy->disk || !copy->part) return;
    const helper_func_tbl_t& h = pair.helper();
    if (!h.set_raw_callback || !h.raw_target || !h.raw_scan) return;
    h.set_raw_callback(hooks.raw_entry, &ignore_aux);
    if (h.set_secondary_raw_callback) h.set_secondary_raw_callback(&ignore_hit, &ignore_aux);
    // "--filetype=" with no known kind: nothing to look for, nothing to read.
    if (!deep_scan_has_kinds()) return;
    if (h.raw_target(copy->disk, copy->part) != 0) return;
    h.raw_scan();
}

bool finders_done() {
    auto g = current_finder_group();
    return !g || g->all_done();
}

// Waits for the journal worker between engine stages; the link announces
// the end of the parse, a stop announces itself, the time limit ends it.
void wait_journal(scan_window& w) {
    wait_scan_sources([&] { return logfile_worker_done() || w.state.stop.load(); },
                      std::chrono::steady_clock::now() + last_sources_limit);
}

// Until the folder walker has delivered everything and no journal sync is
// outstanding; both announce their changes, so this returns as soon as they
// are over and at once when nothing is pending.
void wait_last_sources(bool log) {
    if (log) spdlog::debug("wait for all done...");
    bool dfinder = false, dlogfile = false;
    wait_scan_sources(
        [&] {
            dfinder = finders_done();
            dlogfile = logfile_worker_done();
            return dfinder && dlogfile;
        },
        std::chrono::steady_clock::now() + last_sources_limit);
    if (log) spdlog::debug("dfinder, dlogfile = ({}, {})", dfinder, dlogfile);
}

void set_stage(scan_state& state, int32_t mode, int32_t base, int32_t weight) {
    state.set_mode(mode);
    state.progress_base = base;
    state.progress_weight = weight;
}

// How the drivers' endings differ: only the partition driver sends a last
// progress map (its done map carries the same progress entry) and logs.
struct driver_ending {
    std::chrono::milliseconds settle_limit;
    bool last_progress = false;
    bool log = false;
};

// The partition driver's ending.
constexpr driver_ending partition_ending{
    .settle_limit = std::chrono::milliseconds(1000), .last_progress = true, .log = true};
// The Recycle Bin and whole-disk drivers' ending.
constexpr driver_ending many_parts_ending{
    .settle_limit = std::chrono::milliseconds(200), .last_progress = false, .log = false};

// The end of every driver, after its engine stages: halt the engines, wait
// for the late sources, stop, let the catalogues' lists and the progress
// reporter settle (each waited for as the event it is, at most settle_limit
// in all), then the scanning flag and the done call.
void end_driver(scan_window& w, scan_event_sink& events, const driver_ending& how, driver_faults& faults) {
    // A scan the user stopped keeps the progress it reached: the ending
    // stage and the last progress would show it as all but complete.
    scan_state& state = w.state;
    const bool stopped = w.state.stop.load();
    state.set_mode(stopped ? scan_mode_idle : scan_mode_ending);
    halt_scan(state);

    if (how.last_progress && !stopped) events.last_progress(read_scan_totals());

    wait_last_sources(how.log);
    stop_scan(w);
    // Nothing reads any more: the counts are final.
    const read_faults_met met = faults.finish();
    if (met.unreadable_sectors || met.disk_gone)
        spdlog::warn("scan: {} unreadable sectors, disk {}, last error {}", met.unreadable_sectors,
                     met.disk_gone ? "gone" : "present", met.read_error);
    state.set_mode(scan_mode_idle);
    if (how.log) spdlog::debug("settle the lists...");
    const auto settle_start = std::chrono::steady_clock::now();
    wait_progress_reporters_end(how.settle_limit);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - settle_start);
    if (const auto& settle = installed_scan_hooks().settle_catalogues)
        settle(std::max(how.settle_limit - spent, std::chrono::milliseconds(0)));
    state.set_path_filter(u"");
    // A stop the disk-gone watch made is no user's: that scan says so itself.
    const scan_end end{
        how.last_progress && !stopped, read_scan_totals(), met.unreadable_sectors, met.disk_gone, met.read_error,
        stopped && !met.disk_gone};
    // Over before it is announced: a page that hears of the end never finds
    // the scan still running (and offers to stop it).
    end_scan(w);
    // The next scan may run from here on: a failing done call must not reach
    // run_driver, whose ending of a failed driver would end that scan's pass.
    try {
        events.done(end);
    } catch (...) {
        spdlog::warn("scan: the done call failed");
    }
    if (how.log) spdlog::debug("All Done!!");
}

// A partition with no file system recognised (never formatted, damaged):
// there are no folders to walk, only its bytes to carve.
bool no_file_system(const part_t& p) { return p.part && p.part->kind == ENGINE_KIND_NONE && !p.encrypted; }

void scan_driver(scan_window w, int selection, std::shared_ptr<part_t> part,
                 const std::shared_ptr<scan_event_sink>& events) {
    driver_faults faults(w, {part});
    if (no_file_system(*part)) {
        w.state.set_callbacks(events);
        apply_file_filter();
        set_stage(w.state, scan_mode_deep, 0, 100);
        if (!w.state.stop.load()) deep_scan(w.state, *part, true);
        end_driver(w, *events, partition_ending, faults);
        return;
    }
    set_stage(w.state, scan_mode_folders, 0, 20);
    if (selection == selection_messenger) scan_special_folders(w.state, special_scan::messenger, w.finished.load());
    if (selection == selection_office) scan_special_folders(w.state, special_scan::office, w.finished.load());
    if (selection == selection_downloads) scan_special_folders(w.state, special_scan::downloads, w.finished.load());
    w.state.set_callbacks(events);
    apply_file_filter();
    open_part(*part);

    spdlog::debug("Scan Recycle Bin");
    set_stage(w.state, scan_mode_folders, 0, 20);
    scan_recycle_bins(w.state, {part});
    spdlog::debug("Scan Recycle Bin Done!");

    const bool filtered = !w.state.path_filter().empty();
    // As on a whole disk: the carver reads the partition while its folders
    // are walked, its hits held until the deep stage.
    const bool ahead = !filtered && part->valid && !w.state.stop.load() && start_carve_ahead(w.state, *part);
    if (part->valid) {
        set_stage(w.state, scan_mode_fast, 20, filtered ? 80 : 30);
        w.state.set_callbacks(events);
        if (!w.state.stop.load()) start_journal_sync(*part, faults);
        spdlog::debug("Fast scan start!");
        if (!w.state.stop.load()) fast_scan(w.state, *part);
        spdlog::debug("Fast scan done!");
    }
    if (!filtered) {
        set_stage(w.state, scan_mode_deep, 50, 50);
        spdlog::debug("Deep scan start!");
        if (!w.state.stop.load()) {
            w.state.set_callbacks(events);
            deep_scan(w.state, *part, true, ahead);
        }
        spdlog::debug("Deep scan end!");
    }
    // Ended before the driver announces its end: the next scan may start
    // its own pass at once.
    cancel_carve_ahead();
    end_driver(w, *events, partition_ending, faults);
}

void recybin_driver(scan_window w, std::vector<std::shared_ptr<part_t>> parts,
                    const std::shared_ptr<scan_event_sink>& events) {
    w.state.set_callbacks(events);
    scan_special_folders(w.state, special_scan::all, w.finished.load());
    set_stage(w.state, scan_mode_folders, 0, 30);
    std::vector<std::shared_ptr<const part_t>> all(parts.begin(), parts.end());
    scan_recycle_bins(w.state, all);
    w.state.set_path_filter(u"/$Recycle.Bin");
    w.state.set_callbacks(events);

    std::vector<std::shared_ptr<part_t>> kept;
    for (auto& p : parts) {
        if (w.state.stop.load()) break;
        open_part(*p);
        if (p->valid && p->root_path.size() >= 2 && p->part && p->part->kind == ENGINE_KIND_NTFS) kept.push_back(p);
    }
    driver_faults faults(w, kept);
    const int32_t s = stage_share(70, kept.size());
    if (!kept.empty()) w.state.set_mode(scan_mode_fast);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // A stop is honoured before each partition.
        if (w.state.stop.load()) break;
        w.state.progress_base = 30 + static_cast<int32_t>(i) * s;
        w.state.progress_weight = s;
        start_journal_sync(*kept[i], faults);
        fast_scan(w.state, *kept[i]);
        w.state.set_mode(scan_mode_journal_wait);
        wait_journal(w);
        w.state.set_mode(scan_mode_fast);
    }
    w.state.set_path_filter(u"");
    end_driver(w, *events, many_parts_ending, faults);
}

void whole_disk_driver(scan_window w, int disk_index, const std::shared_ptr<scan_event_sink>& events) {
    w.state.progress_base = 0;
    w.state.progress_weight = 100;
    apply_file_filter();
    std::vector<std::shared_ptr<part_t>> sorted;
    bool encrypted = false;
    {
        auto snap = listed_disks();
        if (snap && disk_index >= 0 && static_cast<std::size_t>(disk_index) < snap->disks.size()) {
            sorted = snap->disks[static_cast<std::size_t>(disk_index)].parts;
            encrypted = snap->disks[static_cast<std::size_t>(disk_index)].encrypted;
        }
    }
    order_partitions(sorted);
    driver_faults faults(w, sorted);
    // a: the partitions whose folders are read; carved: every partition,
    // carved one by one when the whole disk is not.
    std::vector<std::shared_ptr<part_t>> a, carved, targets;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        auto& p = sorted[i];
        const bool whole = is_whole_disk(*p);
        if (!whole && no_file_system(*p)) {
            carved.push_back(p);
            continue;
        }
        open_part(*p);
        if (!whole && p->unlocked) {
            a.push_back(p);
            carved.push_back(p);
        } else if (whole && i == 0 && !encrypted) {
            targets.push_back(p);
        }
    }
    const std::size_t n = a.size();
    const int32_t s = stage_share(45, n);
    if (targets.empty()) targets = carved;
    w.state.set_mode(scan_mode_folders);
    for (std::size_t i = 0; i < n; ++i) {
        if (w.state.stop.load()) break;
        // The folder stage is quick: its shown percent stays at or below 0.3.
        w.state.stage_percent = static_cast<float>(i + 1) / static_cast<float>(n) * 0.3f;
        w.state.set_callbacks(events);
        scan_recycle_bins(w.state, {a[i]});
    }
    // The carver reads the disk while the partitions' folders are walked
    // (a FAT volume's walk reads all its free clusters for lost folders):
    // the two reads overlap instead of following each other.
    const bool ahead = !w.state.stop.load() && !targets.empty() && start_carve_ahead(w.state, *targets[0]);
    w.state.set_mode(scan_mode_fast);
    for (std::size_t i = 0; i < n; ++i) {
        if (w.state.stop.load()) break;
        w.state.progress_base = 30 + static_cast<int32_t>(i) * s;
        w.state.progress_weight = s;
        w.state.set_callbacks(events);
        start_journal_sync(*a[i], faults);
        fast_scan(w.state, *a[i]);
        w.state.set_mode(scan_mode_journal_wait);
        if (i + 1 < n) wait_journal(w);
        w.state.set_mode(scan_mode_fast);
    }
    w.state.set_mode(scan_mode_deep);
    if (!w.state.stop.load()) {
        const int32_t t = stage_share(25, targets.size());
        for (std::size_t j = 0; j < targets.size(); ++j) {
            if (w.state.stop.load()) break;
            // Each target covers its own share, so the bar ends at 100.
            w.state.progress_weight = t;
            w.state.progress_base = 75 + static_cast<int32_t>(j) * t;
            w.state.set_callbacks(events);
            deep_scan(w.state, *targets[j], j == 0, ahead && j == 0);
        }
    }
    // Ended before the driver announces its end: the next scan may start
    // its own pass at once.
    cancel_carve_ahead();
    end_driver(w, *events, many_parts_ending, faults);
}

// A driver that failed before its end: its pass started ahead is ended
// before the end is announced, as in end_driver's callers; a cancel after
// it could end the next scan's pass.
void failed_driver(scan_window& w) {
    cancel_carve_ahead();
    end_scan(w);
}

template <typename F>
void run_driver(scan_window& w, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        spdlog::debug("scan driver failed: {}", e.what());
        failed_driver(w);
    } catch (...) {
        failed_driver(w);
    }
}

}  // namespace

int32_t stage_share(int32_t span, std::size_t n) { return n == 0 ? span : span / static_cast<int32_t>(n); }

void order_partitions(std::vector<std::shared_ptr<part_t>>& parts) {
    std::stable_sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) {
        if (x->mounted != y->mounted) return x->mounted;
        return x->root_path.substr(0, 260) < y->root_path.substr(0, 260);
    });
}

std::vector<std::shared_ptr<part_t>> collect_partitions() {
    std::vector<std::shared_ptr<part_t>> out;
    auto snap = listed_disks();
    if (!snap) return out;
    for (const auto& d : snap->disks)
        for (const auto& p : d.parts)
            if (p && p->part && !is_whole_disk(*p)) {
                // Copies: the listed entries stay as the disk lists made them.
                auto copy = std::make_shared<part_t>(*p);
                copy->disk_index = d.index;
                out.push_back(std::move(copy));
            }
    return out;
}

void start_scan_driver(scan_window w, int, int selection, std::shared_ptr<part_t> part,
                       std::shared_ptr<scan_event_sink> events) {
    std::thread([w, selection, part, events]() mutable {
        run_driver(w, [&] { scan_driver(w, selection, part, events); });
    }).detach();
}

void start_recybin_driver(scan_window w, std::vector<std::shared_ptr<part_t>> parts,
                          std::shared_ptr<scan_event_sink> events) {
    std::thread([w, parts, events]() mutable { run_driver(w, [&] { recybin_driver(w, parts, events); }); }).detach();
}

void start_whole_disk_driver(scan_window w, int disk_index, std::shared_ptr<scan_event_sink> events) {
    std::thread([w, disk_index, events]() mutable {
        run_driver(w, [&] { whole_disk_driver(w, disk_index, events); });
    }).detach();
}
