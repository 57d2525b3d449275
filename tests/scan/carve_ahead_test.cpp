// A deep-scan pass started ahead of its stage, through the scan pair over
// real images: held hits come out on release exactly as a pass run in its
// turn hands them over (names, every run of a split file, sizes, kinds),
// a full hold waits for room without losing a hit, a deep-scan stop during
// the hold is forgotten as before the stage, and a stop of the whole scan
// ends the pass with nothing handed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/disks/engine_pairs.h"
#include "main/scan/carve_ahead.h"
#include "main/scan/scan_control.h"
#include "main/scan/scan_hooks.h"
#include "main/scan/scan_state.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "tests/carver/carver_test_support.h"

namespace {

// A hit as the builder sees it.
struct seen_hit {
    std::string name, ext;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    uint64_t size = 0;
    uint32_t time = 0;
    bool operator==(const seen_hit&) const = default;
};

std::mutex seen_mutex;
std::vector<seen_hit> seen;

void record_hit(engine_raw_hit* hit) {
    seen_hit s;
    s.name = hit->name;
    s.ext = hit->ext ? hit->ext : "";
    s.size = hit->size;
    s.time = hit->time;
    // The chain as the builders walk it: from the head's next back to the head.
    const engine_run* head = hit->runs;
    for (const engine_run* r = head ? head->next : nullptr; r && r != head && s.runs.size() < 4096; r = r->next)
        s.runs.emplace_back(r->first, r->last);
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(s));
}

std::vector<seen_hit> take_seen() {
    std::lock_guard lock(seen_mutex);
    return std::exchange(seen, {});
}

std::size_t seen_count() {
    std::lock_guard lock(seen_mutex);
    return seen.size();
}

void no_aux() {}

// Waits until the condition holds; a minute is far beyond any of these.
template <typename F>
bool wait_for(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The "Whole disk" entry of an image in the scan pair.
std::shared_ptr<part_t> whole_disk_of(const std::string& image) {
    os::add_disk_image(image);
    os::refresh_drive_table(os::disk_images());
    auto snap = scan_pair().refresh();
    for (const auto& d : snap->disks)
        if (d.engine.device_path && image == d.engine.device_path)
            for (const auto& p : d.parts)
                if (p->part && std::strcmp(p->part->name, "Whole disk") == 0) return p;
    return nullptr;
}

// Every hit of one pass run in its turn, as the deep stage runs it.
std::vector<seen_hit> direct_pass(const part_t& p) {
    const helper_func_tbl_t& h = scan_pair().helper();
    h.set_raw_callback(&record_hit, &no_aux);
    EXPECT_EQ(h.raw_target(p.disk, p.part), 0);
    h.raw_scan();
    return take_seen();
}

class CarveAhead : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/carve-ahead-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Notes resident in NTFS file records, some split by a fixup: hits of
        // several runs.
        ntfs_ = dir_ + "/ntfs.raw";
        const std::string cmd =
            std::string(PYTHON3) + " " + CARVER_NTFS_FIXTURE_SCRIPT + " " + ntfs_ + " " + dir_ + "/work";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Many small pictures, one a sector.
        pictures_ = dir_ + "/pictures.raw";
        std::ofstream out(pictures_, std::ios::binary);
        const std::string png = carver_test::tiny_png();
        std::string sector(512, '\0');
        std::memcpy(sector.data(), png.data(), png.size());
        for (int i = 0; i < picture_count; ++i) out.write(sector.data(), sector.size());
        out.close();
        scan_hooks hooks;
        hooks.raw_entry = &record_hit;
        install_scan_hooks(hooks);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    void TearDown() override {
        cancel_carve_ahead();
        state_.stop = false;
        take_seen();
    }

    static constexpr int picture_count = 3000;
    static inline std::string dir_, ntfs_, pictures_;
    scan_state state_;
};

TEST_F(CarveAhead, HeldHitsComeOutOnReleaseAsAPassInItsTurnGivesThem) {
    struct image_case {
        const char* what;
        std::string path;
        std::size_t hold;
    };
    const image_case cases[] = {
        {"split files, the pass over before the release", ntfs_, 1u << 16},
        {"more hits than the hold takes: the pass waits for room", pictures_, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto whole = whole_disk_of(c.path);
        ASSERT_TRUE(whole);
        const std::vector<seen_hit> expected = direct_pass(*whole);
        ASSERT_FALSE(expected.empty());

        ASSERT_TRUE(start_carve_ahead(state_, *whole, c.hold));
        if (expected.size() <= c.hold) {
            ASSERT_TRUE(wait_for([] { return !carve_ahead_passing(); }));
            EXPECT_EQ(carve_ahead_held(), expected.size());
        } else {
            ASSERT_TRUE(wait_for([&] { return carve_ahead_held() == c.hold; }));
            EXPECT_TRUE(carve_ahead_passing()) << "the pass ended past a full hold";
        }
        EXPECT_TRUE(carve_ahead_holding());
        EXPECT_EQ(seen_count(), 0u) << "a hit reached the builder before the release";
        release_carve_ahead();
        EXPECT_FALSE(carve_ahead_holding());
        const std::vector<seen_hit> got = take_seen();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "hit " << i;
    }
    bool split = false;
    auto whole = whole_disk_of(ntfs_);
    for (const auto& s : direct_pass(*whole)) split = split || s.runs.size() > 1;
    EXPECT_TRUE(split) << "no hit of several runs: the chain copy went untested";
}

TEST_F(CarveAhead, StopsWhileHolding) {
    auto whole = whole_disk_of(pictures_);
    ASSERT_TRUE(whole);
    const std::size_t all = direct_pass(*whole).size();
    ASSERT_GT(all, 100u);

    // A deep-scan stop before the deep stage is forgotten, as it always was
    // when the stage's pass began: every hit still comes out.
    ASSERT_TRUE(start_carve_ahead(state_, *whole, 100));
    ASSERT_TRUE(wait_for([] { return carve_ahead_held() == 100; }));
    stop_deep_scan(state_, false);
    EXPECT_TRUE(carve_ahead_holding());
    release_carve_ahead();
    EXPECT_EQ(take_seen().size(), all);

    // A stop of the whole scan ends the waiting pass; nothing is handed on.
    ASSERT_TRUE(start_carve_ahead(state_, *whole, 100));
    ASSERT_TRUE(wait_for([] { return carve_ahead_held() == 100; }));
    state_.stop = true;
    stop_deep_scan(state_, false);
    EXPECT_EQ(carve_ahead_held(), 0u);
    release_carve_ahead();
    EXPECT_EQ(seen_count(), 0u);
    EXPECT_FALSE(carve_ahead_passing());
}

}  // namespace
