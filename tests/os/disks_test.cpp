// platform/os disks, partition tables and the drive table, on the engine
// fixtures (tests/fixtures/make_fs_images.sh); mounts through a loop device
// and through FUSE on the image itself (root only, cleaned up on failure).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/disks.h"
#include "platform/os/drive_table.h"
#include "tests/support/own_devices.h"

namespace {

const std::string kFixtures = FIXTURE_DIR;

std::string first_sector(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s(512, '\0');
    in.read(s.data(), 512);
    return s;
}

int kind_of(const std::string& sector) {
    return os::fs_kind_from_boot_sector(reinterpret_cast<const uint8_t*>(sector.data()), sector.size());
}

std::string sh(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Unmounts and detaches whatever a test set up, however it ends.
struct mount_guard {
    std::string dir, loop, tmp;
    ~mount_guard() {
        if (!dir.empty()) std::system(("umount " + dir + " 2>/dev/null; rmdir " + dir).c_str());
        if (!loop.empty()) std::system(("losetup -d " + loop + " 2>/dev/null").c_str());
        if (!tmp.empty()) std::system(("rm -rf " + tmp).c_str());
    }
};

}  // namespace

TEST(OsDisks, DriveLetters) {
    EXPECT_EQ(os::drive_letter(0), "C");
    EXPECT_EQ(os::drive_letter(23), "Z");
    EXPECT_EQ(os::drive_letter(24), "AA");
    EXPECT_EQ(os::drive_letter(25), "AB");
    EXPECT_EQ(os::drive_letter(50), "BA");
}

TEST(OsDisks, MountinfoParsing) {
    auto m = os::parse_mountinfo(
        "36 35 98:0 /mnt1 /mnt\\040dir rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
        "40 36 0:52 / /media/x rw,nosuid shared:9 - fuseblk /dev/loop3 rw,user_id=0\n"
        "garbage\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].major, 98u);
    EXPECT_EQ(m[0].mount_point, "/mnt dir");
    EXPECT_EQ(m[0].fstype, "ext3");
    EXPECT_EQ(m[0].source, "/dev/root");
    EXPECT_EQ(m[1].source, "/dev/loop3");
}

TEST(OsDisks, BootSectorKinds) {
    EXPECT_EQ(kind_of(first_sector(kFixtures + "/fat12.img")), 10);
    EXPECT_EQ(kind_of(first_sector(kFixtures + "/fat16.img")), 11);
    EXPECT_EQ(kind_of(first_sector(kFixtures + "/fat32.img")), 12);
    EXPECT_EQ(kind_of(first_sector(kFixtures + "/ntfs.img")), 34);
    EXPECT_EQ(kind_of(first_sector(kFixtures + "/exfat.img")), 5);
    EXPECT_EQ(kind_of(std::string(512, '\0')), 0);
    EXPECT_EQ(kind_of(std::string(100, 'x')), 0);
    std::string bad = first_sector(kFixtures + "/fat16.img");
    bad[510] = 0;  // no signature
    EXPECT_EQ(kind_of(bad), 0);
    bad = first_sector(kFixtures + "/fat16.img");
    bad[13] = 3;  // sectors per cluster not a power of two
    EXPECT_EQ(kind_of(bad), 0);
    bad = first_sector(kFixtures + "/ntfs.img");
    bad[11] = 0, bad[12] = 0;  // bytes per sector 0
    EXPECT_EQ(kind_of(bad), 0);
    std::string bl(512, '\0');
    std::memcpy(bl.data() + 3, "-FVE-FS-", 8);
    EXPECT_TRUE(os::is_bitlocker_boot_sector(reinterpret_cast<const uint8_t*>(bl.data()), 512));
}

TEST(OsDisks, PartitionTables) {
    auto mbr = os::read_partitions(kFixtures + "/mbr.img", 0);
    ASSERT_EQ(mbr.size(), 5u);
    EXPECT_EQ(mbr[0].kind, 11);
    EXPECT_EQ(mbr[1].kind, 34);
    EXPECT_TRUE(mbr[2].container);
    EXPECT_EQ(mbr[3].number, 5);
    EXPECT_EQ(mbr[3].kind, 12);
    EXPECT_EQ(mbr[4].kind, 5);
    EXPECT_EQ(mbr[4].start, 163840u * 512);
    auto gpt = os::read_partitions(kFixtures + "/gpt.img", 0);
    ASSERT_EQ(gpt.size(), 3u);
    EXPECT_EQ(gpt[0].kind, 12);
    auto whole = os::read_partitions(kFixtures + "/ntfs.img", 0);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].whole);
    EXPECT_EQ(whole[0].kind, 34);
    EXPECT_TRUE(os::read_partitions("/nonexistent", 0).empty());
}

// A volume whose image stops 474 KiB before its partition's end (MBR, GPT,
// no table) is listed with the length that is there, and lettered.
TEST(OsDisks, VolumeCutShortByTheImageEndIsListed) {
    struct cut {
        const char* image;
        uint64_t start;
        bool whole;
    };
    for (const cut& c :
         {cut{"mbr_cut.img", 2048 * 512, false}, cut{"gpt_cut.img", 2048 * 512, false}, cut{"ntfs_cut.img", 0, true}}) {
        SCOPED_TRACE(c.image);
        const std::string img = kFixtures + "/" + c.image;
        const auto disks = os::list_disks({img});
        ASSERT_FALSE(disks.empty());
        const uint64_t size = disks.back().size;
        auto parts = os::read_partitions(img, 0);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].kind, 34);
        EXPECT_EQ(parts[0].whole, c.whole);
        EXPECT_EQ(parts[0].start, c.start);
        EXPECT_EQ(parts[0].length, size - c.start);
        int lettered = 0;
        for (const auto& d : os::build_drive_table(disks))
            if (d.disk_path == img) {
                ++lettered;
                EXPECT_EQ(d.kind, 34);
                EXPECT_EQ(d.offset, c.start);
                EXPECT_EQ(d.length, size - c.start);
                EXPECT_EQ(d.label, "NTFSCUT");
            }
        EXPECT_EQ(lettered, 1);
    }

    // A GPT cut short is read only through a header and entries that check
    // out: a damaged entry array, or a header claiming an absurd disk, lists
    // nothing.
    char tmpl[] = "/tmp/ostest.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    struct damage {
        const char* what;
        uint64_t offset;
        std::string bytes;
    };
    for (const damage& c : {damage{"entry array", 1024 + 40, std::string(8, '\x11')},
                            damage{"alternate LBA", 512 + 32, std::string("\0\0\0\0\0\0\0\x40", 8)}}) {
        SCOPED_TRACE(c.what);
        std::string img = dir + "/bad.img";
        ASSERT_EQ(std::system(("cp --sparse=always " + kFixtures + "/gpt_cut.img " + img).c_str()), 0);
        {
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(c.offset));
            f.write(c.bytes.data(), std::streamsize(c.bytes.size()));
        }
        EXPECT_TRUE(os::read_partitions(img, 0).empty());
    }
    std::system(("rm -rf " + dir).c_str());
}

// A dead main boot sector with an intact backup keeps the volume's kind:
// FAT32 through sector 6, exFAT through sector 12. FAT16 keeps no backup.
TEST(OsDisks, DeadBootSectorFallsBackToTheBackup) {
    struct dead {
        const char* image;
        int kind;
    };
    for (const dead& c :
         {dead{"fat32_zeroboot.img", 12}, dead{"fat32_badboot.img", 12}, dead{"exfat_zeroboot.img", 5}}) {
        SCOPED_TRACE(c.image);
        const std::string img = kFixtures + "/" + c.image;
        auto parts = os::read_partitions(img, 0);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0].whole);
        EXPECT_EQ(parts[0].kind, c.kind);
        bool lettered = false;
        for (const auto& d : os::build_drive_table(os::list_disks({img})))
            if (d.disk_path == img) lettered = d.kind == c.kind;
        EXPECT_TRUE(lettered);
    }

    // The same through locate_boot_sector on sectors in memory.
    std::string vol(16 * 512, '\0');
    std::string fat32 = first_sector(kFixtures + "/fat32.img");
    auto locate = [&vol] {
        return os::locate_boot_sector([&vol](uint64_t off, void* buf, size_t len) -> int64_t {
            if (off >= vol.size() || len > vol.size() - off) return -1;
            std::memcpy(buf, vol.data() + off, len);
            return int64_t(len);
        });
    };
    vol.replace(6 * 512, 512, fat32);
    auto at = locate();
    EXPECT_EQ(at.kind, 12);
    EXPECT_EQ(at.offset, 6u * 512);
    EXPECT_EQ(at.size, 512u);
    vol.replace(0, 512, fat32);  // a good main sector wins
    EXPECT_EQ(locate().offset, 0u);
    vol.replace(0, 512, std::string(512, '\0'));
    vol[6 * 512 + 50] = 7;  // the backup's BPB does not put it at sector 6
    EXPECT_EQ(locate().kind, 0);
    vol.replace(6 * 512, 512, first_sector(kFixtures + "/fat16.img"));  // FAT16 has no backup
    EXPECT_EQ(locate().kind, 0);
    std::string bl(512, '\0');
    std::memcpy(bl.data() + 3, "-FVE-FS-", 8);
    vol.replace(0, 512, bl);
    vol.replace(6 * 512, 512, fat32);  // behind a BitLocker header: never a backup
    at = locate();
    EXPECT_EQ(at.kind, 0);
    EXPECT_TRUE(at.bitlocker);
}

TEST(OsDisks, AbsurdPartitionTable) {
    char tmpl[] = "/tmp/ostest.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string img = dir + "/absurd.img";
    {
        std::string disk(1 << 20, '\0');
        auto* d = reinterpret_cast<uint8_t*>(disk.data());
        for (int i = 0; i < 4; ++i) {
            uint8_t* e = d + 446 + 16 * i;
            e[4] = i == 3 ? 0x05 : 0x07;
            for (int k = 8; k < 16; ++k) e[k] = 0xFF;  // start and size far past the end
        }
        d[510] = 0x55, d[511] = 0xAA;
        std::ofstream(img, std::ios::binary) << disk;
    }
    auto parts = os::read_partitions(img, 0);
    for (const auto& p : parts) EXPECT_EQ(p.kind, 0);
    std::system(("rm -rf " + dir).c_str());
}

TEST(OsDisks, ListsImagesAfterDevices) {
    auto disks = os::list_disks({kFixtures + "/mbr.img", "/nonexistent.img", kFixtures + "/gpt.img"});
    ASSERT_GE(disks.size(), 2u);
    EXPECT_EQ(disks[disks.size() - 2].device_path, kFixtures + "/mbr.img");
    EXPECT_EQ(disks.back().device_path, kFixtures + "/gpt.img");
    EXPECT_TRUE(disks.back().image);
    EXPECT_EQ(disks.back().size, 100u << 20);
    for (const auto& d : disks) {
        EXPECT_NE(d.sys_name.rfind("ram", 0), 0u);
        EXPECT_NE(d.sys_name.rfind("zram", 0), 0u);
    }
}

TEST(OsDisks, DriveTableLettersLabelsAndMounts) {
    mount_guard g;
    char tmpl[] = "/tmp/ostest.XXXXXX";
    g.tmp = mkdtemp(tmpl);
    std::string img = g.tmp + "/vol.img";
    ASSERT_EQ(std::system(("cp " + kFixtures + "/exfat.img " + img).c_str()), 0);
    std::string mbr = kFixtures + "/mbr.img";
    auto disks = os::list_disks({mbr, img});
    auto table = os::build_drive_table(disks);
    // Our two images come last: mbr's four file systems, then the volume.
    ASSERT_GE(table.size(), 5u);
    const auto* t = &table[table.size() - 5];
    EXPECT_EQ(t[0].kind, 11);
    EXPECT_EQ(t[1].kind, 34);
    EXPECT_EQ(t[1].label, "NTFSFIX");
    EXPECT_EQ(t[2].kind, 12);
    EXPECT_EQ(t[3].kind, 5);
    EXPECT_EQ(t[4].kind, 5);
    EXPECT_EQ(t[4].label, "EXFATFIX");
    EXPECT_EQ(t[4].disk_path, img);
    EXPECT_TRUE(t[4].mount_point.empty());
    EXPECT_EQ(t[4].free_bytes, 0u);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].letter, os::drive_letter(i));

    // Mounted through a loop device: the image's letter shows the mount point.
    g.loop = sh("losetup -f --show -r " + img);
    ASSERT_FALSE(g.loop.empty());
    test_support::show_own_device(g.loop);
    g.dir = g.tmp + "/mnt";
    ASSERT_EQ(std::system(("mkdir -p " + g.dir + " && mount.exfat-fuse -o ro " + g.loop + " " + g.dir).c_str()), 0);
    table = os::build_drive_table(os::list_disks({img}));
    bool seen = false;
    for (const auto& d : table)
        if (d.disk_path == img) {
            seen = true;
            EXPECT_EQ(d.mount_point, g.dir);
            EXPECT_GT(d.free_bytes, 0u);
        }
    EXPECT_TRUE(seen);
}

TEST(OsDisks, FuseMountOfTheImageFile) {
    mount_guard g;
    char tmpl[] = "/tmp/ostest.XXXXXX";
    g.tmp = mkdtemp(tmpl);
    std::string img = g.tmp + "/ntfs.img";
    ASSERT_EQ(std::system(("cp " + kFixtures + "/ntfs.img " + img).c_str()), 0);
    g.dir = g.tmp + "/mnt";
    ASSERT_EQ(std::system(("mkdir -p " + g.dir + " && ntfs-3g -o ro " + img + " " + g.dir).c_str()), 0);
    EXPECT_EQ(os::find_mount_point(img, "", 0, 24u << 20), g.dir);
}

TEST(OsDisks, ResolverAndDriveOfPath) {
    std::vector<os::drive> t(3);
    t[0].letter = "C", t[0].mount_point = "/";
    t[1].letter = "D";  // not mounted
    t[2].letter = "E", t[2].mount_point = "/media/e";
    EXPECT_EQ(os::resolve_drive_path(t, "C:\\Users\\x"), "/Users/x");
    EXPECT_EQ(os::resolve_drive_path(t, "e:/a\\b.txt"), "/media/e/a/b.txt");
    EXPECT_EQ(os::resolve_drive_path(t, "E:\\"), "/media/e");
    EXPECT_EQ(os::resolve_drive_path(t, "D:\\x"), "");
    EXPECT_EQ(os::resolve_drive_path(t, "Q:\\x"), "");
    EXPECT_EQ(os::resolve_drive_path(t, "/home/x"), "");
    // Same partition by device identity, never by text.
    EXPECT_EQ(os::drive_of_path(t, "/tmp"), "C");
    t[0].mount_point = "/proc";
    EXPECT_EQ(os::drive_of_path(t, "/tmp"), "");
}

TEST(OsDisks, BitLockerPartitionIsLetteredAndLocked) {
    char tmpl[] = "/tmp/ostest.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string img = dir + "/bl.img";
    {
        std::string disk(4 << 20, '\0');
        std::memcpy(disk.data() + 3, "-FVE-FS-", 8);
        disk[510] = char(0x55), disk[511] = char(0xAA);
        std::ofstream(img, std::ios::binary) << disk;
    }
    auto table = os::build_drive_table(os::list_disks({img}));
    bool seen = false;
    for (const auto& d : table)
        if (d.disk_path == img) {
            seen = true;
            EXPECT_TRUE(d.bitlocker);
            EXPECT_TRUE(d.locked);
            EXPECT_EQ(d.label, "BitLocker");
        }
    EXPECT_TRUE(seen);
    std::system(("rm -rf " + dir).c_str());
}

// A FAT label lives in a root-folder entry and in the boot sector: the entry
// wins, the boot sector's field stands in when there is no entry (as some
// formatters and cameras leave it), and "NO NAME" is no label. The volume
// sits 1 MiB into its image, as a partition does.
TEST(OsDisks, FatLabelFromTheRootFolderElseTheBootSector) {
    mount_guard g;
    char tmpl[] = "/tmp/ostest.XXXXXX";
    g.tmp = mkdtemp(tmpl);
    struct label_case {
        const char* name;
        const char* format;    // mkfs.fat options
        const char* boot;      // the boot sector's 11 bytes written after, or null
        const char* expected;  // what probe_label gives
    };
    // The boot sector's label field: byte 43 on FAT12/16, 71 on FAT32.
    const label_case cases[] = {
        {"entry and boot sector", "-F 16 -n ROOTLBL", "BOOTLBL    ", "ROOTLBL"},
        {"boot sector only", "-F 16", "BOOTONLY   ", "BOOTONLY"},
        {"boot sector only, FAT32", "-F 32 -s 1", "CAMERA     ", "CAMERA"},
        {"no name anywhere", "-F 16", nullptr, ""},
        {"boot sector says NO NAME", "-F 32 -s 1", "NO NAME    ", ""},
    };
    constexpr uint64_t offset = 1 << 20;
    for (const label_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string img = g.tmp + "/label.img";
        ASSERT_EQ(std::system(("rm -f " + img + " && truncate -s 40M " + img + " && mkfs.fat " + c.format +
                               " --offset=2048 " + img + " 36864 >/dev/null 2>&1")
                                  .c_str()),
                  0);
        if (c.boot) {
            const bool fat32 = std::strstr(c.format, "32") != nullptr;
            std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(offset + (fat32 ? 71 : 43)));
            f.write(c.boot, 11);
        }
        EXPECT_EQ(os::probe_label(img, offset, 36864ull * 1024), c.expected);
    }
}
