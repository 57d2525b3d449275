#pragma once
// What reading the scanned disk met during one scan. The engines count the
// faults of every disk record they read through, counts that only grow; a
// scan takes them at its start and compares them as it runs and at its end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "main/disks/disk_engine.h"

struct read_faults_met {
    uint64_t unreadable_sectors = 0;  // sectors found unreadable since the start
    bool disk_gone = false;           // the disk no longer answers
    int read_error = 0;               // errno of the last failed read, 0 when none
};

// Which engine pair reads a record. Pairs read the same sectors again (a
// title read re-reads a hit, a folder lookup re-reads the file table), so
// their counts are compared, never added.
enum class fault_reader { scan, tags, journal };

struct fault_source {
    fault_reader reader = fault_reader::scan;
    const engine_disk* disk = nullptr;
};

// Thread-safe: the driver and the gone watch read it, a journal sync adds
// its pair's record.
class scan_fault_counts {
public:
    // Takes each source's counts as they are now.
    explicit scan_fault_counts(const std::vector<fault_source>& sources);
    // A record the scan starts reading later; from its counts now. Records
    // without a faults function, and ones held already, are left out.
    void add(const fault_source& source);
    // What the sources met since they were taken. Within one pair, records
    // of one file nested in another (the volumes inside a whole disk) count
    // as the larger of the outer record and the sum of the inner ones.
    read_faults_met since_start() const;

private:
    struct held {
        fault_source source;
        engine_read_faults start{};
    };
    mutable std::mutex mutex_;  // guards held_
    std::vector<held> held_;
};

// The records a scan of these partitions reads through: each one's own in
// the scan pair, and the same source as the tags pair lists it now.
std::vector<fault_source> scan_fault_sources(const std::vector<std::shared_ptr<part_t>>& parts);

// Calls on_gone once, on a thread of its own, when the counts say the disk
// stopped answering. The engines tell no one, so it looks every interval;
// its destructor ends the thread at once.
class disk_gone_watch {
public:
    disk_gone_watch(std::shared_ptr<const scan_fault_counts> counts, std::function<void()> on_gone,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(200));
    ~disk_gone_watch();
    disk_gone_watch(const disk_gone_watch&) = delete;
    disk_gone_watch& operator=(const disk_gone_watch&) = delete;

    // True once on_gone has been called.
    bool fired() const { return fired_.load(); }

private:
    std::mutex mutex_;  // guards ending_
    std::condition_variable wake_;
    bool ending_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};
