// The deep stage of a partition through the helper table: with its file
// system readable only the free space is carved (the bytes of deleted
// pictures, never a live one); with the file system unreadable, or its
// allocation map under read faults, the whole partition is. Real NTFS,
// FAT32 and exFAT volumes, and the FUSE fault fixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engines/dying_disk.h"
#include "tests/engines/engine_pair.h"

namespace {

using enginetest::dying_disk;
using enginetest::slurp;

const std::string kFaultyDisk = FAULTY_DISK_BIN;

struct row {
    std::string image, what, state;
    uint64_t offset = 0, length = 0;
    std::string md5, name;
};

// The disks, made once for the whole program.
struct disks {
    std::string dir, error;
    std::vector<row> rows;
};

std::string made_dir;  // removed at the end

const disks& fixture_disks() {
    static const disks v = [] {
        disks out;
        std::string tmpl = enginetest::temp_dir() + "/free-space-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            out.error = "mkdtemp";
            return out;
        }
        out.dir = made_dir = tmpl;
        const std::string cmd =
            std::string(PYTHON3) + " '" + enginetest::fixtures_dir() + "/make_free_space_images.py' '" + out.dir + "'";
        if (std::system(cmd.c_str()) != 0) {
            out.error = "make_free_space_images.py failed";
            return out;
        }
        std::istringstream lines(slurp(out.dir + "/manifest.tsv"));
        row r;
        while (lines >> r.image >> r.what >> r.state >> r.offset >> r.length >> r.md5 >> r.name) out.rows.push_back(r);
        return out;
    }();
    return v;
}

class remove_disks : public ::testing::Environment {
    void TearDown() override {
        if (!made_dir.empty()) enginetest::run("rm -rf '" + made_dir + "'");
    }
};
::testing::Environment* const disks_cleanup = ::testing::AddGlobalTestEnvironment(new remove_disks);

std::vector<row> rows_of(const std::string& image, const std::string& what) {
    std::vector<row> out;
    for (const row& r : fixture_disks().rows)
        if (r.image == image && r.what == what) out.push_back(r);
    return out;
}

std::string skip_reason() {
    if (::geteuid() != 0) return "needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
    for (const char* tool : {"mkntfs", "ntfs-3g", "mcopy", "mkfs.fat", "mkfs.exfat", "mount.exfat-fuse", "convert",
                             "sfdisk", "losetup", "istat", "blkls"})
        if (enginetest::run(std::string("command -v ") + tool).empty()) return std::string("needs ") + tool;
    return fixture_disks().error;
}

struct seen_hit {
    uint64_t first, last, size;
};
std::vector<seen_hit> hits;
void on_hit(engine_raw_hit* h) {
    uint64_t last = 0;
    for (engine_run* r = h->runs->next; r && r != h->runs; r = r->next) last = std::max(last, r->last);
    hits.push_back({h->runs->next->first, last, h->size});
}
void nothing() {}

engine_part* part_named(enginetest::pair& p, engine_disk* d, const std::string& name) {
    for (auto* part : p.parts(d))
        if (name == part->name) return part;
    return nullptr;
}

std::vector<seen_hit> deep_scan(enginetest::pair& p, engine_disk* d, engine_part* part) {
    hits.clear();
    p.helper.set_raw_callback(on_hit, nothing);
    if (!part || p.helper.raw_target(d, part) != 0 || p.helper.raw_scan() != 0) ADD_FAILURE() << "deep scan";
    return hits;
}

bool found_whole(const std::vector<seen_hit>& found, const row& f) {
    for (const auto& h : found)
        if (h.first == f.offset && h.size == f.length) return true;
    return false;
}

bool touched(const std::vector<seen_hit>& found, const row& f) {
    for (const auto& h : found)
        if (h.first < f.offset + f.length && h.last >= f.offset) return true;
    return false;
}

// Every picture of the image found whole, live ones included.
void expect_all_found(const std::string& image, const std::vector<seen_hit>& found) {
    for (const row& f : rows_of(image, "file")) EXPECT_TRUE(found_whole(found, f)) << f.state << " " << f.name;
}

class FreeSpace : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = skip_reason();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    enginetest::pair p{"Mondry", "Tiskel"};
};

TEST_F(FreeSpace, AReadableFileSystemHasOnlyItsFreeSpaceCarved) {
    for (const char* image : {"ntfs.img", "fat32.img", "exfat.img"}) {
        SCOPED_TRACE(image);
        const std::string path = fixture_disks().dir + "/" + image;
        p.add_image(path.c_str());
        engine_disk* d = p.disk(path);
        ASSERT_NE(d, nullptr);
        engine_part* part = part_named(p, d, "Partition 1");
        ASSERT_NE(part, nullptr);

        const auto found = deep_scan(p, d, part);
        for (const row& f : rows_of(image, "file")) {
            if (f.state == "deleted") EXPECT_TRUE(found_whole(found, f)) << f.name << " not found";
            else EXPECT_FALSE(touched(found, f)) << "live " << f.name << " carved";
        }
        // What was read is the free space TSK's own tool lists (its
        // unallocated blocks), and what lies past the last block.
        const uint64_t free_blocks = std::stoull(enginetest::trimmed(
            enginetest::run("blkls -o " + std::to_string(part->start / 512) + " '" + path + "' | wc -c")));
        EXPECT_GE(p.helper.raw_total(), free_blocks);
        EXPECT_LE(p.helper.raw_total(), free_blocks + 64 * 1024);
        EXPECT_LT(p.helper.raw_total(), part->length);
        EXPECT_EQ(p.helper.raw_done(), p.helper.raw_total());

        // The whole disk is still carved whole: the live pictures too.
        expect_all_found(image, deep_scan(p, d, part_named(p, d, "Whole disk")));
        EXPECT_EQ(p.helper.raw_total(), d->size);
    }
}

TEST_F(FreeSpace, AFileSystemThatDoesNotOpenIsCarvedWhole) {
    // Each boot sector wiped with its backup copy: nothing says where the
    // free space is.
    struct variant {
        const char* image;
        std::vector<uint64_t> wiped;  // sectors of the partition; -1 counts from its end
    };
    for (const variant& v :
         {variant{"ntfs.img", {0, uint64_t(-1)}}, variant{"fat32.img", {0, 6}}, variant{"exfat.img", {0, 12}}}) {
        SCOPED_TRACE(v.image);
        const std::string path = fixture_disks().dir + "/wiped-" + v.image;
        enginetest::run("cp --sparse=always '" + fixture_disks().dir + "/" + v.image + "' '" + path + "'");
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            // The first partition's start and length in sectors, from the MBR.
            unsigned char entry[8];
            f.seekg(0x1C6);
            f.read(reinterpret_cast<char*>(entry), sizeof entry);
            const auto le32 = [&](int at) {
                return uint64_t(entry[at]) | uint64_t(entry[at + 1]) << 8 | uint64_t(entry[at + 2]) << 16 |
                       uint64_t(entry[at + 3]) << 24;
            };
            const uint64_t start = le32(0), sectors = le32(4);
            const std::string zeros(512, '\0');
            for (uint64_t s : v.wiped) {
                f.seekp(std::streamoff(512 * (start + (s == uint64_t(-1) ? sectors - 1 : s))));
                f.write(zeros.data(), 512);
            }
            ASSERT_TRUE(f.good());
        }
        p.add_image(path.c_str());
        engine_disk* d = p.disk(path);
        ASSERT_NE(d, nullptr);
        engine_part* part = part_named(p, d, "Partition 1");
        ASSERT_NE(part, nullptr);
        expect_all_found(v.image, deep_scan(p, d, part));
        EXPECT_EQ(p.helper.raw_total(), part->length);
        EXPECT_EQ(p.helper.raw_done(), part->length);
    }
}

TEST_F(FreeSpace, AnAllocationMapThatCannotBeReadIsCarvedWhole) {
    // Every sector of NTFS's $Bitmap, or of both FATs, fails to read: the
    // map would read as all free, and is not trusted; the faults are counted.
    for (const char* image : {"ntfs.img", "fat32.img"}) {
        SCOPED_TRACE(image);
        std::string rules;
        uint64_t bad = 0;
        for (const row& m : rows_of(image, "map")) {
            rules += "fail " + std::to_string(m.offset) + " " + std::to_string(m.length) + "\n";
            bad += m.length / 512;
        }
        ASSERT_GT(bad, 0u);
        dying_disk dd(kFaultyDisk, fixture_disks().dir + "/" + image, false, rules);
        p.add_image(dd.path().c_str());
        engine_disk* d = p.disk(dd.path());
        ASSERT_NE(d, nullptr);
        engine_part* part = part_named(p, d, "Partition 1");
        ASSERT_NE(part, nullptr);
        expect_all_found(image, deep_scan(p, d, part));
        EXPECT_EQ(p.helper.raw_total(), part->length);
        engine_read_faults f{};
        d->faults(d, &f);
        // A long row of bad sectors is skipped over past its first ones.
        EXPECT_GT(f.bad_sectors, 0u);
        EXPECT_LE(f.bad_sectors, bad);
        EXPECT_EQ(f.gone, 0u);
    }
}

}  // namespace
