// The disk and partition lists of generated images, field by field.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "main/disks/disk_lists.h"
#include "main/disks/engine_pairs.h"
#include "main/disks/part_lookup.h"
#include "main/shell/disk_list_natives.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "tests/support/own_devices.h"

namespace {

// Builds a path in one folder per process, such as "disk-lists-<pid>/mbr.img" under the test temp
// folder. The folder is made on demand and mkdir -p accepts an existing one, so repeated calls are
// harmless. The tests share that folder, so each image needs a name of its own.
std::string scratch(const std::string& name) {
    std::string dir = ::testing::TempDir() + "disk-lists-" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir + "/" + name;
}

// Returns the raw status of std::system, which is 0 only when the shell itself ended with 0.
// Commands joined with && therefore report a failure in any step, and the steps after it do not
// run.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The maps of one image, found by the disk's name (the image's file name).
struct listed {
    // Stays undefined when no disk carries the name, and parts then stays empty.
    kit::value disk;
    std::vector<kit::value> parts;
};

// Reads both lists afresh and joins them on disk_index, since partition rows do not carry the
// image name here. Images added by earlier tests can still be listed, so a name has to be unique;
// if two disks had the same one, the later would win.
listed lists_of(const std::string& image_name) {
    listed out;
    kit::value disks = disk_get_disks();
    kit::value parts = disk_get_parts();
    // Holds -1 until a disk matches, so that rows of disk 0 are not picked up for an unknown name.
    int disk_index = -1;
    for (std::size_t i = 0; i < disks.length(); ++i)
        if (disks.get_item(i).get_item("name").to_utf8() == image_name) {
            out.disk = disks.get_item(i);
            disk_index = out.disk.get_item("disk_index").get_int();
        }
    for (std::size_t i = 0; i < parts.length(); ++i)
        if (parts.get_item(i).get_item("disk_index").get_int() == disk_index) out.parts.push_back(parts.get_item(i));
    return out;
}

// A partition whose first sector carries the signature of an encrypted volume.
void write_locked_boot_sector(const std::string& image, uint64_t offset) {
    // Opening for both reading and writing keeps the existing image; ios::out alone would truncate
    // it and lose the partition table.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    // The 8-byte identifier field of a boot sector follows the 3 bytes of its jump instruction.
    f.seekp(static_cast<std::streamoff>(offset + 3));
    f.write("-FVE-FS-", 8);
    // The boot signature fills the last two bytes of a 512-byte sector, 510 and 511.
    f.seekp(static_cast<std::streamoff>(offset + 510));
    f.write("\x55\xAA", 2);
}

// The partitions lie back to back: 2048 + 73728 = 75776, and 75776 + 40960 = 116736. The last one
// ends at sector 137216, or 67 MiB, inside the 80 MiB image. mkfs.fat takes its offset in sectors
// but its size in KiB, so 36864 stands for 73728 sectors and 20480 for 40960.
TEST(DiskLists, MbrImageWithFatAndAnEncryptedPartition) {
    const std::string image = scratch("mbr.img");
    ASSERT_EQ(sh("truncate -s 80M '" + image +
                 "' && printf 'label: dos\\nstart=2048, size=73728, type=c\\n"
                 "start=75776, size=40960, type=e\\nstart=116736, size=20480, type=7\\n' | sfdisk -q '" +
                 image + "' && mkfs.fat -F 32 -s 1 -n ALPHA --offset=2048 '" + image +
                 "' 36864 >/dev/null && mkfs.fat -F 16 -n BETA"
                 " --offset=75776 '" +
                 image + "' 20480 >/dev/null"),
              0);
    // The third partition is left unformatted above, so these two marks are all that identify it.
    // The offset is in bytes, hence the factor of 512.
    write_locked_boot_sector(image, 116736ull * 512);
    os::add_disk_image(image);
    listed l = lists_of("mbr.img");
    ASSERT_FALSE(l.disk.is_undefined());
    EXPECT_EQ(l.disk.get_item("size").to_utf8(), std::to_string(80ull << 20));  // sizes are decimal texts
    // One locked partition is enough to mark the whole disk as encrypted, although the other two
    // are plain FAT.
    EXPECT_TRUE(l.disk.get_item("is_encrypted").get_bool());
    EXPECT_FALSE(l.disk.get_item("is_unlocked").get_bool());
    // Has to be an ASSERT: the loop below indexes three rows without another bounds check.
    ASSERT_EQ(l.parts.size(), 3u);
    struct row {
        // A null format skips that check, as for the locked volume.
        const char* label;
        const char* format;
        uint64_t total;
        bool encrypted;
        const char* icon;
    };
    const row rows[] = {
        {"ALPHA", "FAT32", 73728ull * 512, false, "home/disk.png"},
        {"BETA", "FAT", 40960ull * 512, false, "home/disk.png"},
        {"BitLocker", nullptr, 20480ull * 512, true, "home/bitlocker_disk.png"},
    };
    // Empty at first, so the first drive text compares greater. Plain text comparison gives letter
    // order only while each drive has a single letter, which the size check of 3 ensures.
    std::string previous;
    for (std::size_t i = 0; i < 3; ++i) {
        const kit::value& p = l.parts[i];
        const std::string drive = p.get_item("drive").to_utf8();
        ASSERT_EQ(drive.size(), 3u) << drive;
        EXPECT_EQ(drive.substr(1), ":\\");
        EXPECT_LT(previous, drive);  // letters are given in disk order
        previous = drive;
        // The name joins the label and the drive without its backslash: "ALPHA" on "C:\" gives
        // "ALPHA(C:)".
        EXPECT_EQ(p.get_item("name").to_utf8(), std::string(rows[i].label) + "(" + drive.substr(0, 2) + ")");
        if (rows[i].format) {
            EXPECT_EQ(p.get_item("format").to_utf8(), rows[i].format);
        }
        // The total is the size of the partition, not of the file system's data area: 73728
        // sectors give 37748736 bytes.
        EXPECT_EQ(p.get_item("space_total").to_utf8(), std::to_string(rows[i].total));
        EXPECT_EQ(p.get_item("is_encrypted").get_bool(), rows[i].encrypted);
        // A plain partition counts as unlocked, so on these rows the two flags are opposites.
        EXPECT_EQ(p.get_item("is_unlocked").get_bool(), !rows[i].encrypted);
        EXPECT_EQ(p.get_item("icon").to_utf8(), rows[i].icon);
        EXPECT_EQ(p.get_item("type").get_int(), 3);
        EXPECT_FALSE(p.get_item("noname").get_bool());
        EXPECT_TRUE(p.get_item("unable").get_bool());
    }
}

TEST(DiskLists, GptImageAndAMountedNtfsVolume) {
    const std::string image = scratch("gpt.img");
    ASSERT_EQ(sh("truncate -s 64M '" + image +
                 "' && printf 'label: gpt\\nstart=2048, size=73728\\nstart=75776, size=40960\\n'"
                 " | sfdisk -q '" +
                 image + "' && mkfs.fat -F 32 -s 1 --offset=2048 '" + image + "' 36864 >/dev/null"),
              0);
    // This image has no partition table: the NTFS volume starts at its first byte, and the disk is
    // expected to have exactly one row. It is mounted before the lists are read, so that the row
    // can show a mount point.
    const std::string ntfs = scratch("ntfs.img");
    const std::string mnt = scratch("mnt");
    ASSERT_EQ(sh("truncate -s 32M '" + ntfs + "' && mkntfs -Q -F -L DATA '" + ntfs + "' >/dev/null 2>&1 && mkdir -p '" +
                 mnt + "' && ntfs-3g '" + ntfs + "' '" + mnt + "'"),
              0);
    os::add_disk_image(image);
    os::add_disk_image(ntfs);

    listed g = lists_of("gpt.img");
    ASSERT_EQ(g.parts.size(), 2u);
    EXPECT_EQ(g.parts[0].get_item("format").to_utf8(), "FAT32");
    // The volume was formatted without a label, unlike those of the MBR test.
    EXPECT_TRUE(g.parts[0].get_item("noname").get_bool());
    EXPECT_EQ(g.parts[0].get_item("space_total").to_utf8(), std::to_string(73728ull * 512));
    // The second GPT partition holds no file system: listed all the same.
    EXPECT_EQ(g.parts[1].get_item("format").to_utf8(), "UNK");
    EXPECT_EQ(g.parts[1].get_item("drive").to_utf8(), "");
    EXPECT_EQ(g.parts[1].get_item("space_total").to_utf8(), std::to_string(40960ull * 512));

    listed n = lists_of("ntfs.img");
    ASSERT_EQ(n.parts.size(), 1u);
    const kit::value& v = n.parts[0];
    EXPECT_EQ(v.get_item("format").to_utf8(), "NTFS");
    EXPECT_EQ(v.get_item("mount_point").to_utf8(), mnt);
    // Sizes arrive as decimal text, so they are converted first; comparing the texts would put "9"
    // after "10".
    const uint64_t total = std::stoull(v.get_item("space_total").to_utf8());
    const uint64_t used = std::stoull(v.get_item("space_use").to_utf8());
    EXPECT_LT(used, total);  // free space comes from the mounted volume
    // Disk by disk, mounted or not: the gpt image's rows, then the mounted volume.
    kit::value all = disk_get_parts();
    // Rows of one disk share its index, so equal neighbours are allowed; the -1 lets the first row
    // pass.
    int previous_disk = -1;
    for (std::size_t i = 0; i < all.length(); ++i) {
        const int disk = all.get_item(i).get_item("disk_index").get_int();
        EXPECT_LE(previous_disk, disk);
        previous_disk = disk;
    }
    // The gpt image was added first, so its rows come before the NTFS one in the overall numbering
    // too.
    EXPECT_LT(g.parts[1].get_item("index").get_int(), v.get_item("index").get_int());
    sh(std::string(RESTOMEL_UNMOUNT) + " '" + mnt + "'");
}

// A GPT whose entries are numbered against their place on the disk, with 25
// FAT volumes (so the letters run past "Z:") and three partitions that hold
// no file system: every partition is listed, in the order it lies on the
// disk, the unformatted ones as such; one volume's label is in its boot
// sector only.
TEST(DiskLists, EveryGptPartitionInDiskOrder) {
    // The old file is removed first because truncate would keep the contents of an existing one,
    // and stale boot sectors would make the unformatted partitions look formatted.
    const std::string image = scratch("many.img");
    constexpr int count = 28;
    // Here "at" is the place on the disk, counted from 1, not the GPT entry number. The gaps fall
    // near the start, in the middle and at the very end.
    const auto unformatted = [](int at) { return at == 3 || at == 17 || at == count; };
    std::string make = "rm -f '" + image + "' && truncate -s 64M '" + image + "' && sgdisk -o";
    for (int at = 1; at <= count; ++at) {
        const int start = 2048 * at;
        // Entry numbers run backwards: place 1 gets entry 28 and place 28 gets entry 1, so a list
        // in entry order would come out reversed. Each partition is 2048 sectors (1 MiB), and the
        // last ends at sector 59391, well inside the 64 MiB image.
        make +=
            " -n " + std::to_string(count + 1 - at) + ":" + std::to_string(start) + ":" + std::to_string(start + 2047);
    }
    make += " '" + image + "' >/dev/null";
    for (int at = 1; at <= count; ++at) {
        if (unformatted(at)) continue;
        const std::string start = std::to_string(2048 * at);
        char label[8];
        std::snprintf(label, sizeof label, "P%02d", at);
        // The label field of a FAT12 or FAT16 boot sector is 11 bytes at offset 43, so "P09" is
        // padded with 8 spaces. For place 9 the write goes to 18432 * 512 + 43 = 9437227, and
        // conv=notrunc keeps dd from cutting the image off there.
        if (at == 9) {
            // No label entry in the root folder: the boot sector's field only.
            make += " && mkfs.fat --offset=" + start + " '" + image + "' 1024 >/dev/null 2>&1 && printf '" + label +
                    "        ' | dd of='" + image + "' bs=1 seek=$((" + start +
                    " * 512 + 43)) conv=notrunc status=none";
        } else {
            make += " && mkfs.fat -n " + std::string(label) + " --offset=" + start + " '" + image +
                    "' 1024 >/dev/null 2>&1";
        }
    }
    ASSERT_EQ(sh(make), 0);
    os::add_disk_image(image);
    listed l = lists_of("many.img");
    ASSERT_EQ(l.parts.size(), std::size_t(count));
    for (int at = 1; at <= count; ++at) {
        SCOPED_TRACE(at);
        // Indexing by place is itself the order check: a row out of disk order would show another
        // label or format.
        const kit::value& p = l.parts[std::size_t(at - 1)];
        EXPECT_EQ(p.get_item("space_total").to_utf8(), std::to_string(2048ull * 512));
        const std::string drive = p.get_item("drive").to_utf8();
        if (unformatted(at)) {
            EXPECT_EQ(p.get_item("format").to_utf8(), "UNK");
            EXPECT_EQ(drive, "");
            EXPECT_EQ(p.get_item("name").to_utf8(), "");
            EXPECT_TRUE(p.get_item("noname").get_bool());
            EXPECT_TRUE(p.get_item("is_unlocked").get_bool());
            // The pick the page makes finds the partition itself.
            auto found = find_part(p.get_item("disk_index").get_int(), p.get_item("part_index").get_int());
            ASSERT_TRUE(found);
            EXPECT_EQ(found->part->kind, ENGINE_KIND_NONE);
            // The start is in bytes, 3145728 for place 3, which proves that the lookup found this
            // partition and not another unformatted one.
            EXPECT_EQ(found->part->start, 2048ull * 512 * unsigned(at));
            continue;
        }
        char label[8];
        std::snprintf(label, sizeof label, "P%02d", at);
        EXPECT_EQ(p.get_item("format").to_utf8(), "FAT");
        // Only the trailing backslash is dropped, whatever the length, because drives past "Z:"
        // have more than one letter.
        EXPECT_EQ(p.get_item("name").to_utf8(), std::string(label) + "(" + drive.substr(0, drive.size() - 1) + ")");
        EXPECT_FALSE(p.get_item("noname").get_bool());
    }
}

// An image that is not mounted shows what its file system has allocated,
// against what an independent reader says is free: mtools for FAT, the FUSE
// drivers' statvfs for NTFS and exFAT (mounted once to fill, then let go).
TEST(DiskLists, UnmountedVolumesShowTheSpaceTheirFileSystemUses) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs loop devices and FUSE";
    const std::string data = scratch("filler.bin");
    // The size is not a multiple of 512, so the last cluster is partly empty; adding up file sizes
    // would not give the allocated space.
    ASSERT_EQ(sh("head -c 3000000 /dev/urandom > '" + data + "'"), 0);
    const std::string statvfs_free =
        "python3 -c \"import os,sys;s=os.statvfs(sys.argv[1]);print(s.f_bfree*s.f_frsize)\" \"$M\"";
    struct row {
        const char* name;
        const char* size;
        std::string fill;  // writes the data to $I and prints the free bytes
    };
    // Each script prints the free bytes as its first line. For FAT, sed prints only the summary
    // line of mdir and tr removes the spaces that group its digits. For NTFS and exFAT, the EXIT
    // trap unmounts the volume when the script ends, after the figure is printed.
    const row rows[] = {
        {"used_fat16.img", "40M",
         "mkfs.fat -F 16 \"$I\" >/dev/null && mcopy -i \"$I\" \"$D\" ::/a.bin && "
         "mdir -i \"$I\" ::/ | sed -n 's/ bytes free//p' | tr -d ' '"},
        {"used_fat32.img", "64M",
         "mkfs.fat -F 32 -s 1 \"$I\" >/dev/null && mcopy -i \"$I\" \"$D\" ::/a.bin && mmd -i \"$I\" ::/d && "
         "mdir -i \"$I\" ::/ | sed -n 's/ bytes free//p' | tr -d ' '"},
        {"used_ntfs.img", "32M",
         "mkntfs -Q -F -q \"$I\" >/dev/null 2>&1 && ntfs-3g \"$I\" \"$M\" && trap '\"$U\" \"$M\"' EXIT && "
         "cp \"$D\" \"$M\"/ && sync && " +
             statvfs_free},
        {"used_exfat.img", "40M",
         "L=$(losetup -f --show \"$I\") && trap '\"$U\" \"$M\" 2>/dev/null; losetup -d $L' EXIT && "
         "mkfs.exfat $L >/dev/null && mount.exfat-fuse $L \"$M\" && cp \"$D\" \"$M\"/ && sync && " +
             statvfs_free},
    };
    for (const row& r : rows) {
        const std::string image = scratch(r.name);
        const std::string mnt = scratch(std::string(r.name) + ".mnt");
        ASSERT_EQ(sh("rm -f '" + image + "' && truncate -s " + r.size + " '" + image + "' && mkdir -p '" + mnt + "'"),
                  0);
        const std::string script = scratch("fill.sh");
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before bash opens it. Each row overwrites the same file.
        std::ofstream(script) << r.fill << "\n";
        // Assignments placed before the command become its environment, which is where the script
        // gets $I, $M, $D and $U.
        const std::string cmd =
            "I='" + image + "' M='" + mnt + "' D='" + data + "' U='" + RESTOMEL_UNMOUNT + "' bash '" + script + "'";
        std::FILE* out = ::popen(cmd.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[64] = {};
        // Only the first line counts, so later output of the trap does no harm. The pclose that
        // follows waits for the shell, and so for the unmount, before the image is listed.
        const bool got = std::fgets(line, sizeof line, out) != nullptr;
        ::pclose(out);
        ASSERT_TRUE(got) << r.name;
        const uint64_t free_bytes = std::stoull(line);
        os::add_disk_image(image);
        listed l = lists_of(r.name);
        ASSERT_EQ(l.parts.size(), 1u) << r.name;
        const kit::value& p = l.parts[0];
        // Without a mount point the used space has to come from the image itself, not from a
        // mounted driver.
        EXPECT_EQ(p.get_item("mount_point").to_utf8(), "") << r.name;
        const uint64_t total = std::stoull(p.get_item("space_total").to_utf8());
        // An exact match: whatever is not free counts as used, including the file system's own
        // tables and, on the FAT32 image, the extra folder.
        EXPECT_EQ(std::stoull(p.get_item("space_use").to_utf8()), total - free_bytes) << r.name;
    }
}

TEST(PartLookup, ByTheIndexesOfTheDiskList) {
    const std::string image = scratch("lookup.img");
    ASSERT_EQ(sh("mkfs.fat -C -F 16 -n LOOKUP '" + image + "' 16384 >/dev/null"), 0);
    os::add_disk_image(image);
    kit::value disks = disk_get_disks();
    kit::value parts = disk_get_parts();
    // Keeps the test from passing when no row matches and the loop checks nothing.
    bool checked = false;
    for (std::size_t i = 0; i < parts.length(); ++i) {
        const kit::value p = parts.get_item(i);
        // A prefix match, because the drive follows the label in the name.
        if (p.get_item("name").to_utf8().rfind("LOOKUP", 0) != 0) continue;
        auto found = find_part(p.get_item("disk_index").get_int(), p.get_item("part_index").get_int());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->part->kind, ENGINE_KIND_FAT16);
        checked = true;
    }
    EXPECT_TRUE(checked);
    // Out-of-range picks must give an empty result: a negative disk, a partition number far too
    // high, and a disk index equal to the number of disks, one past the last.
    EXPECT_FALSE(find_part(-1, 0));
    EXPECT_FALSE(find_part(0, 9999));
    EXPECT_FALSE(find_part(static_cast<int>(disks.length()), 0));
}
// A device that appears between the program's drive table and the engines'
// own (a stick plugged in) moves the letters of the volumes after it: each
// listed volume must still carry its own label, never a neighbour's.
TEST(DiskLists, ADeviceArrivingBetweenTheTablesMovesNoLabel) {
    const std::string image = scratch("pair.img");
    const std::string stick = scratch("stick.img");
    ASSERT_EQ(sh("truncate -s 64M '" + image +
                 "' && printf 'label: dos\\nstart=2048, size=73728, type=c\\n"
                 "start=75776, size=40960, type=6\\n' | sfdisk -q '" +
                 image + "' && mkfs.fat -F 32 -s 1 -n ALPHA --offset=2048 '" + image +
                 "' 36864 >/dev/null && mkfs.fat -F 16"
                 " -n BETA --offset=75776 '" +
                 image + "' 20480 >/dev/null && mkfs.fat -C -F 16 -n STICK '" + stick + "' 16384 >/dev/null"),
              0);
    os::add_disk_image(image);
    // Must run before the loop device is attached: this table then lacks the stick, which is the
    // situation under test.
    os::refresh_drive_table(os::disk_images());
    // The loop device lists before the images, as a real stick would.
    char loop[64] = {};
    FILE* out = popen(("losetup -f --show '" + stick + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    const bool attached = std::fgets(loop, sizeof loop, out) != nullptr;
    pclose(out);
    ASSERT_TRUE(attached);
    std::string device(loop);
    // Cuts the newline that losetup prints, so "/dev/loop0\n" becomes "/dev/loop0".
    device.erase(device.find_last_not_of("\n") + 1);
    test_support::show_own_device(device);

    auto snap = scan_pair().refresh();
    // Maps each label to the kind of the engine partition paired with it. If the stick shifted the
    // pairing by one, ALPHA would land on a FAT16 volume and fail its FAT32 check.
    std::map<std::string, int> kinds;
    for (const auto& p : snap->parts)
        if (p->part) kinds[base::utf16_to_utf8(p->label)] = p->part->kind;
    // The kinds are copied as plain integers by now, so the device can go before they are checked.
    sh("losetup -d '" + device + "'");
    EXPECT_EQ(kinds["ALPHA"], ENGINE_KIND_FAT32);
    EXPECT_EQ(kinds["BETA"], ENGINE_KIND_FAT16);
    EXPECT_EQ(kinds["STICK"], ENGINE_KIND_FAT16);
}

}  // namespace
