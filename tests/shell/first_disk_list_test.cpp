// The first disk list starts with the program and goes to the page's first
// request: once, not after a device change, and also while it still runs.
// Each case needs a process of its own (the first list is the process's);
// CMake runs them one per process, in a view of only their own disks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/disks/disk_lists.h"
#include "main/shell/disk_list_natives.h"
#include "main/shell/frame.h"
#include "platform/os/disk_images.h"
#include "tests/support/command_output.h"

namespace {

using kit::value;

constexpr auto wait_limit = std::chrono::seconds(60);

std::string temp_folder() {
    std::string tmpl = ::testing::TempDir() + "first-list-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

std::string fat_image(const std::string& dir, const std::string& label) {
    const std::string image = dir + "/" + label + ".img";
    if (std::system(("mkfs.fat -C -F 16 -n " + label + " '" + image + "' 16384 >/dev/null").c_str()) != 0) return {};
    return image;
}

// The lists one callback got, and when.
struct lists_seen {
    std::mutex mutex;
    std::condition_variable came;
    int calls = 0;
    value disks, parts;

    std::function<void(value, value)> callback() {
        return [this](value d, value p) {
            std::lock_guard lock(mutex);
            ++calls;
            disks = std::move(d);
            parts = std::move(p);
            came.notify_all();
        };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return came.wait_for(lock, wait_limit, [this] { return calls > 0; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::string> disk_names() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        if (disks.is_array())
            for (const auto& d : *disks.items()) names.push_back(d.get_item("name").to_utf8());
        return names;
    }
};

// The page's request, through the native table as the page makes it.
class page_callback final : public kit::function_handle {
public:
    explicit page_callback(std::function<void(value, value)> fn) : fn_(std::move(fn)) {}
    void call(std::vector<value> args) override {
        args.resize(2);
        fn_(args[0], args[1]);
    }

private:
    std::function<void(value, value)> fn_;
};

void ask_page_list(frame& f, lists_seen& seen) {
    for (const auto& m : f.get_passport().methods)
        if (m.name == "disk_get_disks_parts_async") {
            m.entry({value::function(std::make_shared<page_callback>(seen.callback()))});
            return;
        }
    FAIL() << "no disk_get_disks_parts_async";
}

TEST(FirstDiskList, GoesToTheFirstRequestOnly) {
    const std::string dir = temp_folder();
    const std::string image = fat_image(dir, "FIRST");
    ASSERT_FALSE(image.empty());
    frame f({"restomel", "--image=" + image});

    // Before it starts there is nothing to take, and the callback stays the caller's.
    lists_seen early;
    std::function<void(value, value)> done = early.callback();
    EXPECT_FALSE(take_first_disk_list(done, false));
    EXPECT_TRUE(static_cast<bool>(done));

    start_first_disk_list();
    lists_seen first;
    ask_page_list(f, first);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.disk_names(), std::vector<std::string>{"FIRST.img"});
    EXPECT_EQ(first.count(), 1);

    // Taken once: later requests list afresh, and see what changed since.
    std::function<void(value, value)> again = early.callback();
    EXPECT_FALSE(take_first_disk_list(again, false));
    const std::string second = fat_image(dir, "SECOND");
    ASSERT_FALSE(second.empty());
    os::add_disk_image(second);
    lists_seen later;
    ask_page_list(f, later);
    ASSERT_TRUE(later.wait());
    EXPECT_EQ(later.disk_names(), (std::vector<std::string>{"FIRST.img", "SECOND.img"}));
    EXPECT_EQ(early.count(), 0);
    test_support::command_output("rm -rf '" + dir + "'");
}

TEST(FirstDiskList, NotAfterADeviceCameOrWent) {
    const std::string dir = temp_folder();
    const std::string image = fat_image(dir, "FIRST");
    ASSERT_FALSE(image.empty());
    frame f({"restomel", "--image=" + image});
    start_first_disk_list();
    // Once the first list holds the disks, a device it missed comes: the
    // page's request lists afresh.
    const auto limit = std::chrono::steady_clock::now() + wait_limit;
    while (listed_disks()->disks.empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(listed_disks()->disks.empty());
    f.device_changed = true;
    const std::string second = fat_image(dir, "SECOND");
    ASSERT_FALSE(second.empty());
    os::add_disk_image(second);
    lists_seen seen;
    ask_page_list(f, seen);
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.disk_names(), (std::vector<std::string>{"FIRST.img", "SECOND.img"}));
    // The first list is spent: no later request gets it either.
    std::function<void(value, value)> done = seen.callback();
    EXPECT_FALSE(take_first_disk_list(done, false));
    test_support::command_output("rm -rf '" + dir + "'");
}

// The page usually asks while the first list still runs: its callback waits
// for that list, which reads a disk whose every read takes a second.
TEST(FirstDiskList, WaitsForTheListStillRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (FUSE)";
    const std::string dir = temp_folder();
    const std::string image = fat_image(dir, "SLOW");
    ASSERT_FALSE(image.empty());
    const std::string rules = dir + "/rules";
    std::ofstream(rules) << "slow 0 1099511627776 1000\n";
    const std::string fixtures = std::string(SOURCE_DIR) + "/tests/fixtures/faulty_device.sh";
    const std::string disk = test_support::command_output(fixtures + " up '" + FAULTY_DISK_BIN + "' '" + image + "' '" +
                                                          rules + "' '" + dir + "/mnt'");
    ASSERT_EQ(disk, dir + "/mnt/disk");
    struct unmount {
        std::string fixtures, dir;
        ~unmount() {
            std::ofstream(dir + "/rules").flush();
            test_support::command_output(fixtures + " down '" + dir + "/mnt'");
            test_support::command_output("rm -rf '" + dir + "'");
        }
    } cleanup{fixtures, dir};

    frame f({"restomel", "--image=" + disk});
    start_first_disk_list();
    lists_seen seen;
    std::function<void(value, value)> done = seen.callback();
    ASSERT_TRUE(take_first_disk_list(done, false));
    // Not answered in the call: the list needs the slow disk's reads first.
    EXPECT_EQ(seen.count(), 0);
    ASSERT_TRUE(seen.wait());
    EXPECT_EQ(seen.count(), 1);
    EXPECT_EQ(seen.disk_names(), std::vector<std::string>{"disk"});
}

}  // namespace
