// The disk list beside a slow and a hanging disk (loop devices over the FUSE
// fixture): it returns long before the hanging disk would answer, lists the
// healthy image with its partition, and the hung disk as not responding with
// nothing to scan; once the disk answers again, it is listed as usual.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "main/shell/disk_list_natives.h"
#include "platform/os/disk_images.h"
#include "platform/os/disk_probes.h"
#include "tests/support/command_output.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string temp_dir() {
    char tmpl[] = "/tmp/disklist.XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? d : "";
}

// A FAT image served through the FUSE fixture with one delay rule, and a
// read-only loop device over it. Teardown heals the rules first so the
// pending reads end, then lets the loop device and the mount go (lazily: the
// program may still hold the device open).
struct delayed_disk {
    std::string dir, rules, loop;
    delayed_disk(const std::string& label, unsigned delay_ms) {
        dir = temp_dir();
        const std::string image = dir + "/image.raw";
        rules = dir + "/rules";
        if (std::system(("mkfs.fat -C -F 16 -n " + label + " '" + image + "' 16384 >/dev/null").c_str()) != 0) return;
        std::ofstream(rules) << "slow 0 " << (16384ull << 10) << " " << delay_ms << "\n";
        const std::string file = test_support::command_output(std::string(FAULTY_DEVICE_SH) + " up " + FAULTY_DISK_BIN +
                                                              " '" + image + "' '" + rules + "' '" + dir + "/mnt'");
        if (file == dir + "/mnt/disk")
            loop = test_support::command_output(std::string(FAULTY_DEVICE_SH) + " loop '" + dir + "/mnt'");
    }
    void heal() const { std::ofstream(rules, std::ios::trunc).flush(); }
    ~delayed_disk() {
        heal();
        if (!loop.empty()) test_support::command_output("losetup -d " + loop + " 2>/dev/null");
        test_support::command_output("umount -l '" + dir + "/mnt' 2>/dev/null");
        // The detached daemon may still log a failed read into the folder.
        const auto until = clock_type::now() + std::chrono::minutes(1);
        std::error_code ec;
        while (std::filesystem::remove_all(dir, ec) == static_cast<std::uintmax_t>(-1) && clock_type::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool up() const { return loop.rfind("/dev/loop", 0) == 0; }
};

struct listed_disk {
    bool found = false;
    bool not_responding = false;
    int parts = 0;
    std::string format;  // of its first partition row
};

struct listing {
    kit::value disks, parts;
    std::chrono::duration<double> took{};
    listed_disk of(const std::string& name) const {
        listed_disk out;
        int index = -1;
        for (std::size_t i = 0; i < disks.length(); ++i)
            if (disks.get_item(i).get_item("name").to_utf8() == name) {
                out.found = true;
                out.not_responding = disks.get_item(i).get_item("not_responding").get_bool();
                index = disks.get_item(i).get_item("disk_index").get_int();
            }
        for (std::size_t i = 0; i < parts.length(); ++i)
            if (parts.get_item(i).get_item("disk_index").get_int() == index) {
                if (!out.parts++) out.format = parts.get_item(i).get_item("format").to_utf8();
            }
        return out;
    }
};

listing list_all() {
    listing l;
    const auto started = clock_type::now();
    l.disks = disk_get_disks();
    l.parts = disk_get_parts();
    l.took = clock_type::now() - started;
    return l;
}

// The disk as the first list of a minute that shows it as usual (answering,
// with its one partition) lists it, or as the last one did. On a loaded
// machine a disk that has just healed may still answer a list's probes too
// late, and then that list leaves its volume out.
listed_disk listed_as_usual(const std::string& name, listed_disk now) {
    const auto until = clock_type::now() + std::chrono::minutes(1);
    while ((now.not_responding || now.parts != 1) && clock_type::now() < until) now = list_all().of(name);
    return now;
}

bool can_run() { return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0; }

TEST(DiskListProbes, AHangingAndASlowDiskHoldNothing) {
    if (!can_run()) GTEST_SKIP() << "needs root, FUSE and loop devices";
    const std::string dir = temp_dir();
    const std::string healthy = dir + "/healthy.img";
    ASSERT_EQ(std::system(("mkfs.fat -C -F 32 -n HEALTHY '" + healthy + "' 65536 >/dev/null").c_str()), 0);
    os::add_disk_image(healthy);
    // Every read of the hanging disk answers after ten minutes, of the slow
    // one after three seconds.
    delayed_disk hanging("HANGING", 600000);
    delayed_disk slow("SLOW", 3000);
    ASSERT_TRUE(hanging.up() && slow.up());

    const listing first = list_all();
    // A functional bound, not a speed goal: far less than a hanging read.
    EXPECT_LT(first.took.count(), 60.0);
    const listed_disk h = first.of("healthy.img");
    ASSERT_TRUE(h.found);
    EXPECT_FALSE(h.not_responding);
    EXPECT_EQ(h.parts, 1);
    EXPECT_EQ(h.format, "FAT32");
    // A loop device is named by its backing file.
    const listed_disk hung = first.of(hanging.dir + "/mnt/disk");
    ASSERT_TRUE(hung.found);
    EXPECT_TRUE(hung.not_responding);
    EXPECT_EQ(hung.parts, 0);
    // The slow disk answers no probe in time either: three seconds a read.
    const listed_disk s = first.of(slow.dir + "/mnt/disk");
    ASSERT_TRUE(s.found);
    EXPECT_TRUE(s.not_responding);
    EXPECT_EQ(s.parts, 0);

    // While the reads of the hung disk are pending, a new list starts no
    // probe of it and does not wait on it.
    slow.heal();
    const auto settle = clock_type::now() + std::chrono::seconds(60);
    while (os::disk_not_responding(slow.loop) && clock_type::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const listing second = list_all();
    EXPECT_LT(second.took.count(), std::chrono::duration<double>(os::disk_probe_bound).count());
    EXPECT_TRUE(second.of(hanging.dir + "/mnt/disk").not_responding);
    EXPECT_EQ(second.of("healthy.img").parts, 1);
    // The healed slow disk is listed as usual again.
    const listed_disk healed_slow = listed_as_usual(slow.dir + "/mnt/disk", second.of(slow.dir + "/mnt/disk"));
    EXPECT_FALSE(healed_slow.not_responding);
    EXPECT_EQ(healed_slow.parts, 1);
    EXPECT_EQ(healed_slow.format, "FAT");

    // Once the hanging disk answers, a later list shows it as usual.
    hanging.heal();
    while (os::disk_not_responding(hanging.loop) && clock_type::now() < settle + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const listed_disk back = listed_as_usual(hanging.dir + "/mnt/disk", list_all().of(hanging.dir + "/mnt/disk"));
    EXPECT_FALSE(back.not_responding);
    EXPECT_EQ(back.parts, 1);
    EXPECT_EQ(back.format, "FAT");
    std::filesystem::remove_all(dir);
}

// A mounted volume whose FUSE daemon stopped answering (stopped with
// SIGSTOP): asking it for free space would wait for as long as the daemon
// sleeps, and the list must not.
TEST(DiskListProbes, AMountThatStoppedAnsweringHoldsNoList) {
    if (!can_run()) GTEST_SKIP() << "needs root and FUSE";
    const std::string dir = temp_dir();
    const std::string image = dir + "/stopped.img", mnt = dir + "/mnt";
    ASSERT_EQ(std::system(("truncate -s 32M '" + image + "' && mkntfs -Q -F -L STOPPED '" + image +
                           "' >/dev/null 2>&1 && mkdir -p '" + mnt + "'")
                              .c_str()),
              0);
    // In the foreground, so the daemon's pid is ours to stop and go on.
    const std::string pid =
        test_support::command_output("ntfs-3g -o no_detach '" + image + "' '" + mnt + "' >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty());
    struct teardown {
        std::string pid, mnt, dir;
        ~teardown() {
            test_support::command_output("kill -CONT " + pid + " 2>/dev/null");
            test_support::command_output(std::string(RESTOMEL_UNMOUNT) + " '" + mnt + "'");
            std::filesystem::remove_all(dir);
        }
    } cleanup{pid, mnt, dir};
    const auto mounted = clock_type::now() + std::chrono::seconds(60);
    while (test_support::command_output("mountpoint -q '" + mnt + "' && echo yes") != "yes" &&
           clock_type::now() < mounted)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(test_support::command_output("mountpoint -q '" + mnt + "' && echo yes"), "yes");
    os::add_disk_image(image);
    ASSERT_EQ(list_all().of("stopped.img").parts, 1);

    ASSERT_EQ(test_support::command_output("kill -STOP " + pid + " && echo ok"), "ok");
    const listing l = list_all();
    test_support::command_output("kill -CONT " + pid);
    EXPECT_LT(l.took.count(), 60.0);
    // The volume is still listed, from its image, with its mount point.
    const listed_disk d = l.of("stopped.img");
    EXPECT_FALSE(d.not_responding);
    EXPECT_EQ(d.parts, 1) << l.disks.to_json() << "\n" << l.parts.to_json();
    EXPECT_EQ(d.format, "NTFS");
}

}  // namespace
