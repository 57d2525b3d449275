// Reads of a dying disk through the engine tables: real FAT32 and NTFS
// volumes served by the FUSE fault fixture, as a file and as a read-only
// loop device over it. A bad sector costs only itself, read-ahead comes back
// after an error, and a disk that vanishes mid-scan ends the scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/engines/dying_disk.h"
#include "tests/engines/engine_pair.h"

namespace {

const std::string kFaultyDisk = FAULTY_DISK_BIN;
const std::string kFixtures = enginetest::fixtures_dir();

using enginetest::dying_disk;
using enginetest::slurp;

struct placed_file {
    std::string image, name;
    uint64_t offset, size;
};

// The volumes, made once for the whole program.
struct volumes {
    std::string dir;
    std::vector<placed_file> files;
    std::string error;
};

std::string made_dir;  // the volumes' folder once made, removed at the end

const volumes& fixture_volumes() {
    static const volumes v = [] {
        volumes out;
        std::string tmpl = ::testing::TempDir() + "fault-images-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            out.error = "mkdtemp";
            return out;
        }
        out.dir = tmpl;
        made_dir = tmpl;
        const std::string cmd = std::string(PYTHON3) + " '" + kFixtures + "/make_fault_images.py' '" + out.dir + "'";
        if (std::system(cmd.c_str()) != 0) {
            out.error = "make_fault_images.py failed";
            return out;
        }
        std::istringstream rows(slurp(out.dir + "/manifest.tsv"));
        placed_file f;
        std::string md5;
        while (rows >> f.image >> f.offset >> f.size >> md5 >> f.name) out.files.push_back(f);
        return out;
    }();
    return v;
}

class remove_volumes : public ::testing::Environment {
    void TearDown() override {
        if (!made_dir.empty()) enginetest::run("rm -rf '" + made_dir + "'");
    }
};
::testing::Environment* const volumes_cleanup = ::testing::AddGlobalTestEnvironment(new remove_volumes);

const placed_file& file_named(const std::string& image, const std::string& name) {
    for (const auto& f : fixture_volumes().files)
        if (f.image == image && f.name == name) return f;
    throw std::runtime_error(image + ": no " + name);
}

std::string skip_reason() {
    if (::geteuid() != 0) return "needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "needs /dev/fuse";
    if (::access(kFaultyDisk.c_str(), X_OK) != 0) return "faulty_disk not built";
    for (const char* tool : {"mkntfs", "ntfs-3g", "mcopy", "mkfs.fat", "convert", "losetup"})
        if (enginetest::run(std::string("command -v ") + tool).empty()) return std::string("needs ") + tool;
    return fixture_volumes().error;
}

struct seen_hit {
    uint64_t first, size;
};
std::vector<seen_hit> hits;
void on_hit(engine_raw_hit* h) { hits.push_back({h->runs->next->first, h->size}); }
void nothing() {}

engine_part* whole_disk(enginetest::pair& p, engine_disk* d) {
    for (auto* part : p.parts(d))
        if (std::string(part->name) == "Whole disk") return part;
    return nullptr;
}

std::vector<seen_hit> deep_scan(enginetest::pair& p, engine_disk* d) {
    hits.clear();
    p.helper.set_raw_callback(on_hit, nothing);
    engine_part* whole = whole_disk(p, d);
    if (!whole || p.helper.raw_target(d, whole) != 0 || p.helper.raw_scan() != 0) ADD_FAILURE() << "deep scan";
    return hits;
}

engine_read_faults faults_of(engine_disk* d) {
    engine_read_faults f{};
    d->faults(d, &f);
    return f;
}

// Every byte of the disk through read_all, in 1 MiB reads; unreadable bytes
// are added to *unreadable.
std::string read_whole(engine_disk* d, uint64_t* unreadable) {
    std::string out(d->size, '\0');
    for (uint64_t at = 0; at < d->size; at += 1u << 20) {
        const auto n = uint32_t(std::min<uint64_t>(1u << 20, d->size - at));
        if (d->read_all(d, out.data() + at, n, at, unreadable) != int64_t(n)) {
            ADD_FAILURE() << "read_all at " << at;
            break;
        }
    }
    return out;
}

// A second engine library, loaded once: as in the program, where the
// scan and the recovery read through different ones.
enginetest::pair& other_pair() {
    static enginetest::pair* p = new enginetest::pair("viewer", "Parrow");
    return *p;
}

class FaultyReads : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = skip_reason();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    enginetest::pair p{"Mondry", "Tiskel"};
};

// One bad sector in the middle of a picture, with pictures before and after
// it in the same stretch of the disk.
TEST_F(FaultyReads, OneBadSectorCostsOnlyItself) {
    struct variant {
        const char* image;
        bool loop;
    };
    for (const variant v : {variant{"fat32.img", false}, variant{"fat32.img", true}, variant{"ntfs.img", false},
                            variant{"ntfs.img", true}}) {
        SCOPED_TRACE(std::string(v.image) + (v.loop ? " on a loop device" : " as a file"));
        const std::string image = fixture_volumes().dir + "/" + v.image;
        const placed_file& victim = file_named(v.image, "pic001.jpg");
        const uint64_t bad_at = victim.offset + 16 * 512;
        dying_disk dd(kFaultyDisk, image, v.loop, "fail " + std::to_string(bad_at) + " 512\n");
        p.add_image(dd.path().c_str());
        engine_disk* d = p.disk(dd.path());
        ASSERT_NE(d, nullptr);

        std::string expected = slurp(image);
        ASSERT_EQ(expected.size(), d->size);
        std::fill_n(expected.begin() + long(bad_at), 512, '\0');
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first read" : "second read");
            const uint64_t failed_before = dd.read_counts().failed;
            uint64_t unreadable = 0;
            const std::string got = read_whole(d, &unreadable);
            EXPECT_EQ(unreadable, 512u);
            EXPECT_TRUE(got == expected) << "readable bytes differ from the image";
            const engine_read_faults f = faults_of(d);
            EXPECT_EQ(f.bad_sectors, 1u);
            EXPECT_EQ(f.gone, 0u);
            EXPECT_EQ(f.last_error, EIO);
            // A sector known bad is not asked of the disk again, not even
            // by reads of its neighbours through the page cache.
            if (pass == 1) {
                EXPECT_EQ(dd.read_counts().failed, failed_before);
            }
        }

        // Another engine library of the process reads the same disk: it
        // knows the sector is bad without asking, and tells it as met.
        {
            other_pair().add_image(dd.path().c_str());
            engine_disk* other = other_pair().disk(dd.path());
            ASSERT_NE(other, nullptr);
            const uint64_t failed_before = dd.read_counts().failed;
            uint64_t unreadable = 0;
            EXPECT_TRUE(read_whole(other, &unreadable) == expected);
            EXPECT_EQ(unreadable, 512u);
            EXPECT_EQ(dd.read_counts().failed, failed_before);
            EXPECT_EQ(faults_of(other).bad_sectors, 1u);
        }

        // The deep scan finds every picture but the damaged one where it lies.
        const auto found = deep_scan(p, d);
        for (const auto& f : fixture_volumes().files) {
            if (f.image != v.image || f.name == victim.name) continue;
            bool seen = false;
            for (const auto& h : found) seen |= h.first == f.offset && h.size == f.size;
            EXPECT_TRUE(seen) << f.name << " at " << f.offset << " not found";
        }
        EXPECT_EQ(faults_of(d).bad_sectors, 1u);
    }
}

// Each read error cuts the kernel's read-ahead for the descriptor that met
// it, down to a page at a time; once the disk healed, a deep scan must read
// it in about as many requests as a clean one. (The pass that meets the bad
// sectors costs more: the kernel reads the pages of each failed request
// again one by one.)
TEST_F(FaultyReads, ReadsAfterAnErrorReturnToTheCleanFigure) {
    const std::string image = fixture_volumes().dir + "/fat32.img";
    // Bad sectors in several places: each error on the descriptor cuts its
    // read-ahead further, down to a page at a time.
    std::string bad_rules;
    for (const uint64_t at : {file_named("fat32.img", "pic001.jpg").offset + 16 * 512,
                              file_named("fat32.img", "pic003.png").offset + 64 * 512, uint64_t(9) << 20,
                              uint64_t(21) << 20, uint64_t(33) << 20})
        bad_rules += "fail " + std::to_string(at) + " 512\n";
    dying_disk dd(kFaultyDisk, image, true, "");
    p.add_image(dd.path().c_str());
    engine_disk* d = p.disk(dd.path());
    ASSERT_NE(d, nullptr);

    auto scan_reads = [&] {
        dd.drop_cache();
        const uint64_t before = dd.read_counts().reads;
        deep_scan(p, d);
        return dd.read_counts().reads - before;
    };
    const uint64_t clean = scan_reads();
    dd.set_rules(bad_rules);
    const uint64_t with_bad = scan_reads();
    EXPECT_EQ(faults_of(d).bad_sectors, 5u);
    dd.set_rules("");
    const uint64_t healed = scan_reads();
    std::printf("device reads per deep scan: clean %llu, five bad sectors %llu, healed %llu\n",
                static_cast<unsigned long long>(clean), static_cast<unsigned long long>(with_bad),
                static_cast<unsigned long long>(healed));
    ASSERT_GT(clean, 0u);
    // Reads just before the sectors still known bad go in smaller pieces
    // without read-ahead, some dozens more; a descriptor left crawling makes
    // a hundred times as many.
    EXPECT_LE(healed, 4 * clean + 100);
}

// The disk vanishes while the deep scan reads it: the scan ends before the
// end of the disk, the disk is marked gone, and reads fail at once after.
TEST_F(FaultyReads, DiskGoneMidScanEndsTheScan) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop device" : "file");
        const std::string image = fixture_volumes().dir + "/ntfs.img";
        const uint64_t size = uint64_t(std::filesystem::file_size(image));
        // Slow reads, so that the scan is still early when the disk goes.
        dying_disk dd(kFaultyDisk, image, loop, "slow 0 " + std::to_string(size) + " 15\n");
        p.add_image(dd.path().c_str());
        engine_disk* d = p.disk(dd.path());
        ASSERT_NE(d, nullptr);
        engine_part* whole = whole_disk(p, d);
        ASSERT_NE(whole, nullptr);

        hits.clear();
        p.helper.set_raw_callback(on_hit, nothing);
        ASSERT_EQ(p.helper.raw_target(d, whole), 0);
        const uint64_t reads_before = dd.read_counts().reads;
        std::thread scan([&] { p.helper.raw_scan(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (dd.read_counts().reads < reads_before + 40 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dd.set_rules("gone\n");
        scan.join();

        EXPECT_LT(p.helper.raw_done(), p.helper.raw_total());
        const engine_read_faults f = faults_of(d);
        EXPECT_EQ(f.gone, 1u);
        const uint64_t reads_after = dd.read_counts().reads;
        char buf[4096];
        uint64_t unreadable = 0;
        EXPECT_EQ(d->read_all(d, buf, sizeof buf, 1u << 20, &unreadable), -1);
        EXPECT_EQ(d->read(d, buf, sizeof buf, 1u << 20), -1);
        EXPECT_EQ(dd.read_counts().reads, reads_after);
    }
}

}  // namespace
