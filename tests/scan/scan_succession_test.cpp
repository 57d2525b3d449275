// Scans that follow each other on one window, as after a return to the start
// page: the next one may start as soon as the last has announced its end, and
// nothing the last driver does after that may reach it. The last driver is
// held in its done call until the next scan's pass runs ahead, and the next
// scan's folder walk until the last driver's thread has let go of it: the
// order a loaded machine can give. The next scan then carves what the last
// one carved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "main/disks/disk_lists.h"
#include "main/disks/engine_pairs.h"
#include "main/scan/carve_ahead.h"
#include "main/scan/scan_control.h"
#include "main/scan/scan_drivers.h"
#include "main/scan/scan_hooks.h"
#include "main/scan/scan_state.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "tests/carver/carver_test_support.h"

namespace {

constexpr int picture_count = 24;
// Far beyond any wait of the test: a wait that reaches it has failed.
constexpr auto limit = std::chrono::minutes(1);

template <typename F>
bool wait_for(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::atomic<int> carved{0};

void count_hit(engine_raw_hit*) { ++carved; }

// The hold of the next scan's folder walk.
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool hold_walk = false;         // guarded by gate_mutex
bool last_driver_gone = false;  // guarded by gate_mutex

// The fast stage's walk of the FAT volume. Only the walk that comes while a
// pass runs ahead is held: the next scan's, between its pass's start and
// its deep stage.
int32_t held_walk(engine_disk*, engine_part*, part_context*, uint32_t, engine_entry*) {
    std::unique_lock lock(gate_mutex);
    if (hold_walk && carve_ahead_holding()) {
        EXPECT_TRUE(gate_changed.wait_for(lock, limit, [] { return last_driver_gone; }))
            << "the last driver never let go of its page";
    }
    return 0;
}

// A scan's page. The last scan's holds its driver's thread in the done call
// until the next scan's pass runs ahead; the driver lets go of it as the last
// thing its thread does.
class held_page final : public scan_event_sink {
public:
    held_page(bool last, std::shared_ptr<std::atomic<bool>> done) : last_(last), done_(std::move(done)) {}
    ~held_page() override {
        if (!last_) return;
        {
            std::lock_guard lock(gate_mutex);
            last_driver_gone = true;
        }
        gate_changed.notify_all();
    }
    void progress(const scan_progress&) override {}
    void last_progress(const scan_totals&) override {}
    void done(const scan_end&) override {
        *done_ = true;
        if (last_) {
            EXPECT_TRUE(wait_for([] { return carve_ahead_holding(); })) << "the next scan ran no pass ahead";
        }
    }

private:
    const bool last_;
    std::shared_ptr<std::atomic<bool>> done_;
};

class ScanSuccession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/scan-succession-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        image_ = dir_ + "/pictures.img";
        // Deleted pictures in a deleted folder: their clusters are free
        // space, which the deep scan carves.
        std::string names;
        for (int i = 0; i < picture_count; ++i) {
            const std::string name = dir_ + "/p" + std::to_string(i) + ".png";
            std::ofstream(name, std::ios::binary) << carver_test::tiny_png();
            names += " '" + name + "'";
        }
        const std::string cmd = "mkfs.fat -C -F 32 -n PICTURES '" + image_ + "' 65536 >/dev/null && export " +
                                "MTOOLS_SKIP_CHECK=1 && mmd -i '" + image_ + "' ::/old && mcopy -i '" + image_ + "'" +
                                names + " ::/old/ && mdeltree -i '" + image_ + "' ::/old";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        os::add_disk_image(image_);
        os::refresh_drive_table(os::disk_images());
        scan_hooks hooks;
        hooks.raw_entry = &count_hit;
        hooks.walk_fat_dir = &held_walk;
        install_scan_hooks(hooks);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // The image's FAT volume as the scan pair lists it.
    static std::shared_ptr<part_t> listed_volume() {
        auto snap = scan_pair().refresh();
        for (const auto& d : snap->disks)
            if (d.engine.device_path && image_ == d.engine.device_path)
                for (const auto& p : d.parts)
                    if (p->part && p->part->kind == ENGINE_KIND_FAT32) return p;
        return nullptr;
    }

    // The image's index in the disk list the pages were given.
    static int listed_disk_index() {
        const auto find = []() -> int {
            auto snap = listed_disks();
            for (const auto& d : snap->disks)
                if (d.engine.device_path && image_ == d.engine.device_path) return d.index;
            return -1;
        };
        if (const int i = find(); i >= 0) return i;
        list_disks();  // lists every disk of the machine: once
        return find();
    }

    static std::string dir_, image_;
};
std::string ScanSuccession::dir_;
std::string ScanSuccession::image_;

TEST_F(ScanSuccession, TheNextScanCarvesWhatTheLastCarvedWhileTheLastDriverEnds) {
    // The scan state lives as long as the window: every scan of the test.
    static scan_state state;
    for (const bool whole_disk : {false, true}) {
        SCOPED_TRACE(whole_disk ? "whole disk" : "partition");
        std::atomic<bool> scanning{false}, finished{false};
        scan_window w{scanning, finished, state};
        auto start = [&](std::shared_ptr<held_page> page) {
            begin_scan(w);
            if (whole_disk) {
                start_whole_disk_driver(w, listed_disk_index(), std::move(page));
            } else {
                auto part = listed_volume();
                ASSERT_TRUE(part);
                start_scan_driver(w, part->disk_index, part->index, std::make_shared<part_t>(*part), std::move(page));
            }
        };
        {
            std::lock_guard lock(gate_mutex);
            hold_walk = false;
            last_driver_gone = false;
        }

        // The last scan: the test keeps no share of its page, so the page
        // goes when its driver's thread lets go of it.
        carved = 0;
        auto last_done = std::make_shared<std::atomic<bool>>(false);
        start(std::make_shared<held_page>(true, last_done));
        ASSERT_TRUE(wait_for([&] { return last_done->load(); }));
        ASSERT_TRUE(wait_scan_end(w, limit));
        const int carved_alone = carved.exchange(0);
        EXPECT_GE(carved_alone, picture_count);

        // The next scan starts while the last driver is still in its done call.
        {
            std::lock_guard lock(gate_mutex);
            hold_walk = true;
        }
        auto next_done = std::make_shared<std::atomic<bool>>(false);
        start(std::make_shared<held_page>(false, next_done));
        ASSERT_TRUE(wait_for([&] { return next_done->load(); }));
        ASSERT_TRUE(wait_scan_end(w, limit));
        EXPECT_EQ(carved.load(), carved_alone) << "the last scan's driver reached the next scan's pass";
        {
            std::lock_guard lock(gate_mutex);
            hold_walk = false;
        }
    }
}

}  // namespace
