// Control of the pass: stop within a second, progress, and unreadable
// stretches that must not end the scan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"

namespace {

using carver_test::tiny_png;

// Zeros, except one small PNG-like byte pattern nowhere: a slow disk.
class slow_reader final : public carver::byte_reader {
public:
    int64_t read(uint64_t, void* buf, size_t n) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::memset(buf, 0, n);
        return static_cast<int64_t>(n);
    }
};

// A memory image with a hole that fails to read; notes how far reads went.
class holed_reader final : public carver::byte_reader {
public:
    std::vector<uint8_t> data;
    uint64_t hole_from = 0, hole_to = 0;
    mutable std::atomic<uint64_t> furthest{0};
    int64_t read(uint64_t off, void* buf, size_t n) const override {
        uint64_t end = off + n, seen = furthest.load();
        while (end > seen && !furthest.compare_exchange_weak(seen, end)) {
        }
        if (off >= data.size()) return 0;
        if (off < hole_to && off + n > hole_from) return -1;
        n = std::min<size_t>(n, data.size() - off);
        std::memcpy(buf, data.data() + off, n);
        return static_cast<int64_t>(n);
    }
};

TEST(CarveControl, AStopEndsThePassBeforeItsEnd) {
    slow_reader r;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    auto end = carver::carve(
        r, 0, 64ull << 30, {}, [](const carver::carve_hit&) {}, progress, stop);
    stopper.join();
    EXPECT_EQ(end, carver::carve_end::stopped);
    EXPECT_EQ(progress.total.load(), 64ull << 30);
    EXPECT_LT(progress.scanned.load(), progress.total.load());
}

TEST(CarveControl, UnreadableStretchDoesNotEndThePass) {
    holed_reader r;
    r.data.assign(40u << 20, 0);
    auto png = tiny_png();
    const uint64_t before = 1u << 20, after = 30u << 20;
    std::memcpy(r.data.data() + before, png.data(), png.size());
    std::memcpy(r.data.data() + after, png.data(), png.size());
    r.hole_from = 10u << 20;
    r.hole_to = 11u << 20;
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    carver::carve_options opt;
    opt.block_size = 4u << 20;
    auto end = carver::carve(
        r, 0, r.data.size(), {}, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop, opt);
    EXPECT_EQ(end, carver::carve_end::done);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].offset, before);
    EXPECT_EQ(hits[1].offset, after);
    EXPECT_EQ(hits[1].size, png.size());
    EXPECT_EQ(progress.scanned.load(), r.data.size());
}

TEST(CarveControl, ScanStaysInsideItsRange) {
    // A file that runs past the end of the range is not found, and offsets
    // are disk offsets even when the range starts later.
    holed_reader r;
    r.data.assign(1u << 20, 0);
    auto png = tiny_png();
    std::memcpy(r.data.data() + 4096, png.data(), png.size());
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    auto on_hit = [&](const carver::carve_hit& h) { hits.push_back(h); };
    carver::carve(r, 4096, png.size() - 1, {}, on_hit, progress, stop);
    EXPECT_TRUE(hits.empty());
    carver::carve(r, 4096, 8192, {}, on_hit, progress, stop);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].offset, 4096u);
}

TEST(CarveControl, EachRunOfSeveralIsCarvedAlone) {
    // Free runs of a file system, given out of order: a picture inside a
    // run is found, one in the gap between runs or running past a run's
    // end is not, and runs that touch are one run (a picture across their
    // seam is whole). Blocks are small, so runs span several.
    holed_reader r;
    r.data.assign(8u << 20, 0);
    const auto png = tiny_png();
    const auto put = [&](uint64_t at) { std::memcpy(r.data.data() + at, png.data(), png.size()); };
    const uint64_t in_first = 70 * 1024;            // run [64 KiB, 512 KiB)
    const uint64_t in_gap = 600 * 1024;             // no run
    const uint64_t past_end = 800 * 1024;           // run [768 KiB, past_end + 32): runs past its end
    const uint64_t across_seam = (2u << 20) - 512;  // runs [1.5 MiB, seam) and [seam, 3 MiB) touch
    const uint64_t seam = across_seam + 32;
    const uint64_t at_run_start = 5u << 20;  // run [5 MiB, 5 MiB + 300 KiB)
    for (uint64_t at : {in_first, in_gap, past_end, across_seam, at_run_start}) put(at);
    std::vector<carver::byte_run> runs = {{at_run_start, at_run_start + 300 * 1024 - 1},
                                          {seam, (3u << 20) - 1},
                                          {64 * 1024, 512 * 1024 - 1},
                                          {768 * 1024, past_end + 31},
                                          {3u << 19, seam - 1}};
    uint64_t total = 0;
    for (const auto& run : runs) total += run.last - run.first + 1;
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<carver::carve_hit> hits;
        carver::carve_progress progress;
        std::atomic<bool> stop{false};
        carver::carve_options opt;
        opt.block_size = 64 * 1024;
        opt.threads = threads;
        const auto end = carver::carve(
            r, runs, {}, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop, opt);
        EXPECT_EQ(end, carver::carve_end::done);
        ASSERT_EQ(hits.size(), 3u);
        EXPECT_EQ(hits[0].offset, in_first);
        EXPECT_EQ(hits[1].offset, across_seam);
        EXPECT_EQ(hits[1].size, png.size());
        EXPECT_EQ(hits[2].offset, at_run_start);
        EXPECT_EQ(progress.total.load(), total);
        EXPECT_EQ(progress.scanned.load(), total);
        EXPECT_EQ(progress.hits.load(), 3u);
    }
}

TEST(CarveControl, ALostSourceEndsAPassOverRuns) {
    // The disk vanishes under the second run: the first run's hits come
    // out, the pass ends read_failed short of its total.
    class vanishing_reader final : public carver::byte_reader {
    public:
        std::vector<uint8_t> data;
        uint64_t gone_from = 0;
        mutable std::atomic<bool> gone{false};
        int64_t read(uint64_t off, void* buf, size_t n) const override {
            if (off + n > gone_from) {
                gone = true;
                return -1;
            }
            std::memcpy(buf, data.data() + off, n);
            return static_cast<int64_t>(n);
        }
        bool lost() const override { return gone.load(); }
    } r;
    r.data.assign(4u << 20, 0);
    const auto png = tiny_png();
    std::memcpy(r.data.data() + 4096, png.data(), png.size());
    r.gone_from = 3u << 20;
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    carver::carve_options opt;
    opt.block_size = 64 * 1024;
    const auto end = carver::carve(
        r, {{0, (1u << 20) - 1}, {2u << 20, (4u << 20) - 1}}, {},
        [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop, opt);
    EXPECT_EQ(end, carver::carve_end::read_failed);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].offset, 4096u);
    EXPECT_EQ(progress.total.load(), 3u << 20);
    EXPECT_LT(progress.scanned.load(), progress.total.load());
    EXPECT_GE(progress.scanned.load(), 1u << 20);
}

// A 24-bit BMP of w x h grey pixels, its header written from the format's
// public layout.
std::vector<uint8_t> grey_bmp(uint32_t w, uint32_t h, uint8_t level) {
    const uint32_t row = (w * 3 + 3) / 4 * 4, pixels = 54, size = pixels + row * h;
    std::vector<uint8_t> b(size, level);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, pixels);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    put32(34, row * h);
    return b;
}

TEST(CarveControl, AFileWhoseEndIsOnlyClaimedIsCutWhereTheNextOneStarts) {
    // A copy cut short after 8 KiB whose header still claims 30 KiB, and a
    // whole picture in the next sectors: both are found, the first cut
    // where the second starts, the second whole.
    holed_reader r;
    r.data.assign(1u << 20, 0);
    const auto truncated = grey_bmp(100, 100, 0x40), whole = grey_bmp(64, 64, 0x80);
    std::memcpy(r.data.data() + 4096, truncated.data(), 8192);
    std::memcpy(r.data.data() + 4096 + 8192, whole.data(), whole.size());
    std::vector<carver::carve_hit> hits;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    carver::carve(
        r, 0, r.data.size(), {}, [&](const carver::carve_hit& h) { hits.push_back(h); }, progress, stop);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].offset, 4096u);
    EXPECT_EQ(hits[0].size, 8192u);
    EXPECT_EQ(hits[1].offset, 4096u + 8192u);
    EXPECT_EQ(hits[1].size, whole.size());
}

TEST(CarveControl, ABlockedCallbackStopsTheReading) {
    // While the caller's callback waits (a paused scan), only a few blocks
    // are read ahead.
    holed_reader r;
    r.data.assign(64u << 20, 0);
    auto png = tiny_png();
    std::memcpy(r.data.data(), png.data(), png.size());
    carver::carve_options opt;
    opt.block_size = 1u << 20;
    opt.threads = 2;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    uint64_t read_while_blocked = 0;
    auto end = carver::carve(
        r, 0, r.data.size(), {},
        [&](const carver::carve_hit&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            read_while_blocked = r.furthest.load();
        },
        progress, stop, opt);
    EXPECT_EQ(end, carver::carve_end::done);
    EXPECT_LE(read_while_blocked, 6u << 20);
    EXPECT_EQ(progress.hits.load(), 1u);
}

}  // namespace
