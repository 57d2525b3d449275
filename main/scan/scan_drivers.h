#pragma once
// The three scan drivers, each on a thread of its own: one partition, the
// Recycle Bins of every partition, and every partition of one disk. Each
// runs its stages, waits for the walkers and the journal worker, and ends
// with the done callback and the window's scanning flag cleared.
#include <memory>
#include <vector>

#include "main/disks/disk_engine.h"
#include "main/scan/scan_control.h"
#include "main/scan/scan_events.h"

// Selection indexes of the page's disk list that are not partitions.
enum : int {
    selection_downloads = 253,
    selection_office = 254,
    selection_messenger = 255,
    selection_recycle_bin = 256,
};

// events: the job's sink, installed as the scan's callbacks before each
// stage and told of the driver's end; the driver holds it until it returns.
void start_scan_driver(scan_window w, int disk_index, int selection, std::shared_ptr<part_t> part,
                       std::shared_ptr<scan_event_sink> events);
void start_recybin_driver(scan_window w, std::vector<std::shared_ptr<part_t>> parts,
                          std::shared_ptr<scan_event_sink> events);
void start_whole_disk_driver(scan_window w, int disk_index, std::shared_ptr<scan_event_sink> events);

// Every partition of every listed disk but the whole-disk entries, mounted
// ones first, then by root path.
std::vector<std::shared_ptr<part_t>> collect_partitions();
void order_partitions(std::vector<std::shared_ptr<part_t>>& parts);

// Stage bases and weights of the multi-partition drivers: partition i of n
// starts at first + i * (span / n); the weight is span / n (span when n is 0).
int32_t stage_share(int32_t span, std::size_t n);
