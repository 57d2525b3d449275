// What a scan met on its disk: the fault counts of the records it reads
// through, compared from its start, and partition and whole-disk scans over
// a real image whose record fails under them, ending with what they met, or
// ending early, as "disk lost", once the disk stops answering. A scan begun
// as soon as the last one told its end keeps its deep pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/disks/disk_lists.h"
#include "main/disks/engine_pairs.h"
#include "main/scan/scan_control.h"
#include "main/scan/scan_drivers.h"
#include "main/scan/scan_faults.h"
#include "main/scan/scan_state.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "tests/carver/carver_test_support.h"
#include "tests/support/faulty_record.h"

namespace {

// A record whose faults the test sets; it is never read.
struct counted_record {
    engine_disk rec{};
    engine_read_faults now{};

    counted_record(uint64_t dev, uint64_t base, uint64_t size) {
        rec.size = size;
        rec.identity = engine_disk_identity{dev, 1, 0, 0, base};
        rec.impl = this;
        rec.faults = [](const engine_disk* d, engine_read_faults* out) {
            *out = static_cast<const counted_record*>(d->impl)->now;
        };
    }
};

TEST(ScanFaultCounts, WhatTheRecordsMetSinceTheStart) {
    constexpr uint64_t mib = 1 << 20;
    struct record_case {
        fault_reader reader;
        uint64_t dev, base, size;
        engine_read_faults start, end;
    };
    struct count_case {
        const char* what;
        std::vector<record_case> records;
        read_faults_met expected;
    };
    const count_case cases[] = {
        {"counts met before the scan are not this scan's",
         {{fault_reader::scan, 1, 0, 64 * mib, {3, 0, EIO}, {15, 0, EIO}}},
         {12, false, EIO}},
        {"nothing met: nothing told, not even an old error",
         {{fault_reader::scan, 1, 0, 64 * mib, {3, 0, EIO}, {3, 0, EIO}}},
         {0, false, 0}},
        {"a title read of the same sectors in the tags pair adds nothing",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {12, 0, EIO}},
          {fault_reader::tags, 1, 0, 64 * mib, {0, 0, 0}, {5, 0, EIO}}},
         {12, false, EIO}},
        {"the tags pair may have met more than the scan pair",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {2, 0, EIO}},
          {fault_reader::tags, 1, 0, 64 * mib, {0, 0, 0}, {7, 0, EINTR}}},
         {7, false, EINTR}},
        {"volumes inside the whole disk: the carver's count covers theirs",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {10, 0, EIO}},
          {fault_reader::scan, 1, mib, 16 * mib, {0, 0, 0}, {4, 0, EIO}},
          {fault_reader::scan, 1, 17 * mib, 16 * mib, {0, 0, 0}, {3, 0, EIO}}},
         {10, false, EIO}},
        {"volumes inside the whole disk that met more than the carver add up",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {2, 0, EIO}},
          {fault_reader::scan, 1, mib, 16 * mib, {0, 0, 0}, {4, 0, EIO}},
          {fault_reader::scan, 1, 17 * mib, 16 * mib, {0, 0, 0}, {3, 0, EIO}}},
         {7, false, EIO}},
        {"records of two files add up",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {4, 0, EIO}},
          {fault_reader::scan, 2, 0, 64 * mib, {0, 0, 0}, {5, 0, EIO}}},
         {9, false, EIO}},
        {"a disk that went away mid-scan, with the error of its last read",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {0, 1, ENODEV}}},
         {0, true, ENODEV}},
        {"a disk gone before the scan began is gone for it too",
         {{fault_reader::journal, 1, 0, 64 * mib, {0, 1, ENODEV}, {0, 1, ENODEV}}},
         {0, true, ENODEV}},
        {"the error told is that of the record that met the most",
         {{fault_reader::scan, 1, 0, 64 * mib, {0, 0, 0}, {2, 0, EINTR}},
          {fault_reader::scan, 2, 0, 64 * mib, {0, 0, 0}, {6, 0, EIO}}},
         {8, false, EIO}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<counted_record>> records;
        std::vector<fault_source> sources;
        for (const auto& r : c.records) {
            records.push_back(std::make_unique<counted_record>(r.dev, r.base, r.size));
            records.back()->now = r.start;
            sources.push_back({r.reader, &records.back()->rec});
        }
        const scan_fault_counts counts(sources);
        for (std::size_t i = 0; i < records.size(); ++i) records[i]->now = c.records[i].end;
        const read_faults_met met = counts.since_start();
        EXPECT_EQ(met.unreadable_sectors, c.expected.unreadable_sectors) << c.what;
        EXPECT_EQ(met.disk_gone, c.expected.disk_gone) << c.what;
        EXPECT_EQ(met.read_error, c.expected.read_error) << c.what;
    }
}

TEST(ScanFaultCounts, ARecordAddedLaterCountsFromItsAddingAndOnce) {
    counted_record scanned(1, 0, 1 << 20), journal(1, 0, 1 << 20), silent(1, 0, 1 << 20);
    silent.rec.faults = nullptr;
    scan_fault_counts counts({{fault_reader::scan, &scanned.rec}, {fault_reader::scan, &silent.rec}});
    journal.now = {20, 0, EIO};
    counts.add({fault_reader::journal, &journal.rec});
    counts.add({fault_reader::journal, &journal.rec});
    journal.now = {26, 0, EIO};
    EXPECT_EQ(counts.since_start().unreadable_sectors, 6u);
}

TEST(DiskGoneWatch, CallsOnceWhenTheDiskGoesAndNeverWhileItAnswers) {
    counted_record rec(1, 0, 1 << 20);
    rec.now = {9, 0, EIO};
    auto counts = std::make_shared<scan_fault_counts>(std::vector<fault_source>{{fault_reader::scan, &rec.rec}});
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    {
        disk_gone_watch quiet(
            counts, [&] { ++calls; }, std::chrono::milliseconds(1));
        rec.now = {40, 0, EIO};  // bad sectors alone never end a scan
    }
    EXPECT_EQ(calls, 0);
    disk_gone_watch watch(
        counts,
        [&] {
            std::lock_guard lock(m);
            ++calls;
            cv.notify_all();
        },
        std::chrono::milliseconds(1));
    rec.now = {40, 1, ENODEV};
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return calls > 0; }));
    lock.unlock();
    EXPECT_TRUE(watch.fired());
    EXPECT_EQ(calls, 1);
}

// The driver's end as the page would hear it.
class recorded_end final : public scan_event_sink {
public:
    void progress(const scan_progress&) override {}
    void last_progress(const scan_totals&) override {}
    void done(const scan_end& end) override {
        std::lock_guard lock(mutex_);
        end_ = end;
        cv_.notify_all();
    }
    std::optional<scan_end> wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return end_.has_value(); });
        return end_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<scan_end> end_;
};

class ScanDriverFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/scan-faults-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        image_ = dir_ + "/faults.img";
        // 64 MiB of FAT32 with a few files, one a picture the carver finds;
        // the carver reads all of it.
        const std::string png = carver_test::tiny_png();
        std::ofstream(dir_ + "/c.png", std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
        const std::string cmd = "mkfs.fat -C -F 32 -n FAULTS '" + image_ + "' 65536 >/dev/null && head -c 300000 " +
                                "/dev/urandom > '" + dir_ + "/a.bin' && mcopy -i '" + image_ + "' '" + dir_ +
                                "/a.bin' ::/ && mcopy -i '" + image_ + "' '" + dir_ + "/a.bin' ::/b.bin && mcopy -i '" +
                                image_ + "' '" + dir_ + "/c.png' ::/";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        os::add_disk_image(image_);
        os::refresh_drive_table(os::disk_images());
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The image's FAT volume as the scan pair lists it.
    static std::shared_ptr<part_t> listed_volume() {
        auto snap = scan_pair().refresh();
        for (const auto& d : snap->disks)
            if (d.engine.device_path && image_ == d.engine.device_path)
                for (const auto& p : d.parts)
                    if (p->part && p->part->kind == ENGINE_KIND_FAT32) return p;
        return nullptr;
    }

    // The image's "Whole disk" entry in the disk list the pages were given.
    static std::shared_ptr<part_t> listed_whole_disk() {
        const auto find = []() -> std::shared_ptr<part_t> {
            auto snap = listed_disks();
            for (const auto& d : snap->disks)
                if (d.engine.device_path && image_ == d.engine.device_path)
                    for (const auto& p : d.parts)
                        if (p->part && std::strcmp(p->part->name, "Whole disk") == 0) return p;
            return nullptr;
        };
        if (auto p = find()) return p;
        list_disks();  // lists every disk of the machine: once
        return find();
    }

    static std::string dir_, image_;
};
std::string ScanDriverFaults::dir_;
std::string ScanDriverFaults::image_;

TEST_F(ScanDriverFaults, PartitionAndWholeDiskScansEndWithWhatTheirDiskMet) {
    constexpr uint64_t mib = 1 << 20;
    struct driver_case {
        const char* what;
        uint64_t bad_first, bad_length, gone_at;
        uint64_t sectors;
        bool gone;
        int error;
    };
    const driver_case cases[] = {
        {"a disk that reads whole ends as it always did", 0, 0, test_support::faulty_record::never, 0, false, 0},
        {"eight unreadable sectors are told, the scan reads on past them", 40 * mib + 512, 8 * 512,
         test_support::faulty_record::never, 8, false, EIO},
        // Its reads hang until the scan stops: only the driver's own stop
        // on the lost disk brings the end within the wait.
        {"a disk that stops answering ends the scan as lost", 0, 0, 24 * mib, 0, true, ENODEV},
    };
    // A scan's progress reporter may still be leaving when its driver has
    // ended: the state it reads outlives every scan of the test.
    static scan_state state;
    for (const bool whole_disk : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(whole_disk ? "whole disk: " : "partition: ") + c.what);
            std::atomic<bool> scanning{false}, finished{false};
            scan_window w{scanning, finished, state};
            auto events = std::make_shared<recorded_end>();
            std::shared_ptr<part_t> listed = whole_disk ? listed_whole_disk() : listed_volume();
            ASSERT_TRUE(listed);
            engine_disk* real = listed->disk;
            const uint64_t size = real->size;
            test_support::faulty_record faulty(*real, c.bad_first, c.bad_length, c.gone_at, true, &state.stop);
            begin_scan(w);
            if (whole_disk) {
                // The carver reads the listed whole-disk entry's record.
                listed->disk = faulty.record();
                start_whole_disk_driver(w, listed->disk_index, events);
            } else {
                auto part = std::make_shared<part_t>(*listed);
                part->disk = faulty.record();
                start_scan_driver(w, part->disk_index, part->index, part, events);
            }
            const std::optional<scan_end> end = events->wait(std::chrono::seconds(180));
            EXPECT_TRUE(wait_scan_end(w, std::chrono::minutes(1)));
            listed->disk = real;
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(end->unreadable_sectors, c.sectors);
            EXPECT_EQ(end->disk_gone, c.gone);
            EXPECT_EQ(end->read_error, c.error);
            if (c.gone) {
                // One read of the carver's (8 MiB and a tail) finds it gone.
                EXPECT_LE(faulty.furthest(), c.gone_at + 9 * mib) << "the scan went on reading after the disk was gone";
            } else {
                EXPECT_GE(faulty.furthest(), size - mib) << "the deep scan did not read to the end";
            }
        }
    }
}

// A one-way flag, waited for a minute at most.
class latch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A scan's end told to a page that starts the next scan at once, while the
// driver's thread is still in the done call: it is kept there until let go,
// as a busy machine may leave it. `left` opens when the driver has let go
// of the sink, its last step.
class kept_end final : public scan_event_sink {
public:
    kept_end(std::shared_ptr<latch> told, std::shared_ptr<latch> let_go, std::shared_ptr<latch> left)
        : told_(std::move(told)), let_go_(std::move(let_go)), left_(std::move(left)) {}
    ~kept_end() override { left_->open(); }
    void progress(const scan_progress&) override {}
    void last_progress(const scan_totals&) override {}
    void done(const scan_end&) override {
        told_->open();
        let_go_->wait();
    }

private:
    std::shared_ptr<latch> told_, let_go_, left_;
};

// The fast stage's FAT folder walks, held while asked, and the pictures the
// deep stage files; installed over the hooks there were, which come back
// after. The hooks are plain functions: what they share lives here.
std::mutex walk_mutex;  // guards walks_held and walk_came
std::condition_variable walk_changed;
bool walks_held = false;
bool walk_came = false;
dir_walk_fn walk_before = nullptr;
std::atomic<uint64_t> pictures_filed{0};

int32_t held_walk(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir, engine_entry* head) {
    {
        std::unique_lock lock(walk_mutex);
        walk_came = true;
        walk_changed.notify_all();
        walk_changed.wait_for(lock, std::chrono::minutes(1), [] { return !walks_held; });
    }
    return walk_before ? walk_before(disk, part, ctx, dir, head) : 0;
}

void file_picture(engine_raw_hit* hit) {
    if (hit && hit->ext && std::strcmp(hit->ext, "png") == 0) ++pictures_filed;
}

class held_fast_stage {
public:
    held_fast_stage() : before_(installed_scan_hooks()) {
        scan_hooks hooks = before_;
        walk_before = before_.walk_fat_dir;
        hooks.walk_fat_dir = &held_walk;
        hooks.raw_entry = &file_picture;
        install_scan_hooks(std::move(hooks));
    }
    ~held_fast_stage() {
        let_on();
        install_scan_hooks(before_);
    }
    held_fast_stage(const held_fast_stage&) = delete;
    held_fast_stage& operator=(const held_fast_stage&) = delete;

    // The next walk waits until let_on.
    void hold() {
        std::lock_guard lock(walk_mutex);
        walks_held = true;
        walk_came = false;
    }
    bool wait_walk_held() {
        std::unique_lock lock(walk_mutex);
        return walk_changed.wait_for(lock, std::chrono::minutes(1), [] { return walk_came; });
    }
    void let_on() {
        {
            std::lock_guard lock(walk_mutex);
            walks_held = false;
        }
        walk_changed.notify_all();
    }

private:
    scan_hooks before_;
};

// The page hears a scan's end and starts a whole-disk scan at once, while
// the last driver's thread has not yet run past its done call. Whenever
// that thread runs on, the new scan's deep pass, started ahead while its
// fast stage walks, is left to it: the pass reads the whole disk and its
// finds reach the deep stage.
TEST_F(ScanDriverFaults, AScanBegunAsTheLastOneEndsKeepsItsDeepPass) {
    constexpr uint64_t mib = 1 << 20;
    held_fast_stage fast_stage;
    static scan_state state;
    for (const bool last_whole_disk : {false, true}) {
        SCOPED_TRACE(last_whole_disk ? "after a whole-disk scan" : "after a partition scan");
        std::atomic<bool> scanning{false}, finished{false};
        scan_window w{scanning, finished, state};
        auto told = std::make_shared<latch>(), let_go = std::make_shared<latch>(), left = std::make_shared<latch>();
        // Whatever fails, no driver is left waiting.
        struct release_all {
            latch& let_go;
            held_fast_stage& fast_stage;
            ~release_all() {
                let_go.open();
                fast_stage.let_on();
            }
        } release{*let_go, fast_stage};
        {
            auto last = std::make_shared<kept_end>(told, let_go, left);
            begin_scan(w);
            if (last_whole_disk) {
                std::shared_ptr<part_t> listed = listed_whole_disk();
                ASSERT_TRUE(listed);
                start_whole_disk_driver(w, listed->disk_index, last);
            } else {
                std::shared_ptr<part_t> listed = listed_volume();
                ASSERT_TRUE(listed);
                start_scan_driver(w, listed->disk_index, listed->index, std::make_shared<part_t>(*listed), last);
            }
        }
        ASSERT_TRUE(told->wait());
        ASSERT_TRUE(wait_scan_end(w, std::chrono::minutes(1)));

        std::shared_ptr<part_t> whole = listed_whole_disk();
        ASSERT_TRUE(whole);
        engine_disk* real = whole->disk;
        const uint64_t size = real->size;
        test_support::faulty_record reads(*real, 0, 0);
        auto next = std::make_shared<recorded_end>();
        pictures_filed = 0;
        fast_stage.hold();
        begin_scan(w);
        whole->disk = reads.record();
        start_whole_disk_driver(w, whole->disk_index, next);
        // The new pass reads ahead while the fast stage waits: now the last
        // driver runs on, to its very end.
        const bool walk_held = fast_stage.wait_walk_held();
        let_go->open();
        const bool last_left = left->wait();
        fast_stage.let_on();
        const std::optional<scan_end> end = next->wait(std::chrono::seconds(180));
        EXPECT_TRUE(wait_scan_end(w, std::chrono::minutes(1)));
        whole->disk = real;
        EXPECT_TRUE(walk_held) << "the next scan's fast stage never walked the volume";
        EXPECT_TRUE(last_left) << "the last driver never ended";
        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->stopped);
        EXPECT_EQ(pictures_filed.load(), 1u) << "the picture the pass found ahead never reached the deep stage";
        EXPECT_GE(reads.furthest(), size - mib) << "the deep pass did not read to the end";
    }
}

}  // namespace
