// Probes of disks with a time bound: a disk whose work does not end in time
// is reported as not answering, holds no other disk, and is not probed again
// while its work is still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os/disk_probes.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::chrono::milliseconds bound{2000};

// A disk whose reads wait until the test lets them go.
struct gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    void pass() {
        entered.fetch_add(1);
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(DiskProbes, AHungDiskIsNotProbedAgainAndHoldsNoOther) {
    auto hung = std::make_shared<gate>();
    const std::vector<std::string> disks{"/test/healthy-a", "/test/hung", "/test/healthy-b"};
    auto work = [hung, disks](size_t i) {
        if (disks[i] == "/test/hung") hung->pass();
        return int(i) + 1;
    };
    auto started = clock_type::now();
    auto first = os::probe_disks<int>(disks, "read", work, bound);
    const auto first_took = clock_type::now() - started;
    ASSERT_EQ(first.size(), 3u);
    ASSERT_TRUE(first[0] && first[2]);
    EXPECT_EQ(*first[0], 1);
    EXPECT_EQ(*first[2], 3);
    EXPECT_FALSE(first[1]);  // late: no answer, never a made-up one
    EXPECT_GE(first_took, bound);
    EXPECT_LT(first_took, 3 * bound);  // the disks were waited for together
    EXPECT_TRUE(os::disk_not_responding("/test/hung"));

    // A second list, of any kind of work, gives up on the hung disk at once
    // and starts nothing new on it; the others answer as before.
    started = clock_type::now();
    auto second = os::probe_disks<int>(disks, "another read", work, bound);
    EXPECT_LT(clock_type::now() - started, bound);
    EXPECT_FALSE(second[1]);
    ASSERT_TRUE(second[0] && second[2]);
    EXPECT_EQ(hung->entered.load(), 1);

    // Once the pending read ends, the disk stays not responding a while (the
    // lists of one refresh agree), then is probed again and answers.
    hung->release();
    const auto released = clock_type::now();
    auto after = os::probe_disks<int>(disks, "read", work, bound);
    EXPECT_FALSE(after[1]);
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (os::disk_not_responding("/test/hung") && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(clock_type::now() - released, bound);
    auto third = os::probe_disks<int>(disks, "read", work, bound);
    ASSERT_TRUE(third[1]);
    EXPECT_EQ(*third[1], 2);
    EXPECT_EQ(hung->entered.load(), 2);
}

// Two lists at once share one probe of a disk that reads the same, and
// neither takes the other's running probe for a hung disk.
TEST(DiskProbes, ListsAtTheSameTimeShareAProbe) {
    auto slow = std::make_shared<gate>();
    std::atomic<int> runs{0};
    auto work = [slow, &runs](size_t) {
        runs.fetch_add(1);
        slow->pass();
        return 7;
    };
    auto a = os::start_disk_probe(
        "/test/shared", "read", [work] { return std::make_shared<int>(work(0)); }, bound);
    auto b = os::start_disk_probe(
        "/test/shared", "read", [work] { return std::make_shared<int>(work(0)); }, bound);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a, b);
    slow->release();
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    auto ra = os::wait_disk_probe(a, deadline);
    auto rb = os::wait_disk_probe(b, deadline);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*std::static_pointer_cast<int>(ra), 7);
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
