// The engines' file-system layer (fs_volume) directly: alternate data streams,
// which the tables cannot address, and bad input of every kind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "platform/engines/disk_uses.h"
#include "platform/engines/engine_disks.h"
#include "platform/engines/exfat_entry_guard.h"
#include "platform/engines/free_space.h"
#include "platform/engines/fs_volume.h"
#include "platform/engines/sector_book.h"
#include "tests/engines/engine_pair.h"
#include "tests/support/command_output.h"
#include "tests/support/own_devices.h"

using namespace engines;
using enginetest::md5;

namespace {

const std::string kFixtures = FIXTURE_DIR;
const std::string kTestdata = TESTDATA_DIR;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<fs_volume> open_mem(std::shared_ptr<std::string> img, int kind) {
    return fs_volume::open(
        [img](uint64_t off, void* buf, uint64_t n, std::vector<engines::bad_span>*) -> int64_t {
            if (off >= img->size()) return 0;
            n = std::min<uint64_t>(n, img->size() - off);
            std::memcpy(buf, img->data() + off, n);
            return int64_t(n);
        },
        img->size(), kind);
}

std::string read_all(fs_volume& v, uint64_t id, uint64_t limit, const char* stream = nullptr) {
    std::string out;
    v.read(
        id, limit,
        [&](const void* d, size_t n) {
            out.append(static_cast<const char*>(d), n);
            return true;
        },
        stream);
    return out;
}

// Lists everything reachable, with the walk's own guards (stack, depth).
size_t walk_all(fs_volume& v, uint64_t id, std::vector<uint64_t>& stack, size_t budget) {
    if (stack.size() > 64 || budget == 0) return 0;
    engine_entry head{};
    head.next = head.prev = &head;
    if (!v.list_dir(id, &head)) return 0;
    stack.push_back(id);
    size_t n = 0;
    for (engine_entry* e = head.next; e != &head && n < budget; e = e->next) {
        ++n;
        bool dir = (e->mode & 0xF000) == 0x4000;
        if (dir && e->id >= 2 && std::find(stack.begin(), stack.end(), e->id) == stack.end())
            n += walk_all(v, e->id, stack, budget - n);
        read_all(v, e->id, 1 << 20);
    }
    stack.pop_back();
    return n;
}

// The bytes of DFTT's 7-undel-ntfs image; empty when it cannot be unpacked.
std::shared_ptr<std::string> undel_ntfs_image() {
    char tmpl[] = "/tmp/engcore.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    auto img = std::make_shared<std::string>();
    if (std::system(("unzip -q -o " + kTestdata + "/ntfs/7-undel-ntfs.zip -d " + dir).c_str()) == 0)
        *img = slurp(dir + "/7-undel-ntfs/7-ntfs-undel.dd");
    std::system(("rm -rf " + dir).c_str());
    return img;
}

void exercise(std::shared_ptr<std::string> img, int kind) {
    auto v = open_mem(img, kind);
    if (!v) return;  // a clean failure
    std::vector<uint64_t> stack;
    walk_all(*v, v->root_id(), stack, 20000);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> total{0}, done{0};
    v->scan_deleted([](const ntfs_deleted&) { return true; }, stop, total, done);
    v->folder_path(5);
}

}  // namespace

TEST(EngineCore, NtfsAlternateDataStream) {
    auto img = undel_ntfs_image();
    ASSERT_FALSE(img->empty());
    auto v = open_mem(img, ENGINE_KIND_NTFS);
    ASSERT_TRUE(v);
    EXPECT_EQ(md5(read_all(*v, 32, UINT64_MAX, "ADS")), "ba1b9eedb1c091ddca253d35dde8f616");
    EXPECT_EQ(md5(read_all(*v, 32, UINT64_MAX)), "ffd27bd782bdce67750b6b9ee069d2ef");
    EXPECT_EQ(v->read(
                  32, 100, [](const void*, size_t) { return true; }, "nope"),
              -1);
    // Folder paths of deleted folders resolve through deleted parents.
    EXPECT_EQ(v->folder_path(34), "./dir1/dir2");
    EXPECT_EQ(v->folder_path(37), "");  // a file, not a folder
}

// What the journal's deletions are told apart by: a record's state now, and
// whether a live folder holds a name.
TEST(EngineCore, NtfsRecordFactsAndLiveNames) {
    auto img = undel_ntfs_image();
    ASSERT_FALSE(img->empty());
    auto v = open_mem(img, ENGINE_KIND_NTFS);
    ASSERT_TRUE(v);
    struct record_row {
        uint64_t record;
        bool in_use;
        uint32_t seq;
        bool dir;
        uint64_t size;
    };
    const record_row records[] = {
        {31, false, 2, false, 780},                   // sing1.dat, deleted: its sequence number moved on
        {37, false, 3, false, 101},                   // dir3, then res1.dat (resident), both deleted
        {33, false, 2, true, 0},                      // dir1, a deleted folder
        {28, true, 2, false, 20480},                  // the live tracking.log, in a reused record
        {0x0002000000000020, false, 2, false, 3801},  // a reference's sequence bits are not the record's
    };
    for (const auto& r : records) {
        ntfs_record_facts f;
        ASSERT_TRUE(v->record_facts(r.record, f)) << r.record;
        EXPECT_EQ(f.in_use, r.in_use) << r.record;
        EXPECT_EQ(f.seq, r.seq) << r.record;
        EXPECT_EQ(f.dir, r.dir) << r.record;
        EXPECT_EQ(f.size, r.size) << r.record;
    }
    ntfs_record_facts none;
    EXPECT_FALSE(v->record_facts(100000, none)) << "past the last record";

    struct name_row {
        uint64_t folder;
        std::u16string name;
        int live;
    };
    const name_row names[] = {
        {27, u"tracking.log", 1},     {27, u"TRACKING.LOG", 1},  // NTFS names match without case
        {27, u"tracking.log.bak", 0}, {5, u"res1.dat", 0},      {5, u"$MFT", 1},
        {33, u"mult2.dat", 0},  // dir1 is deleted: nothing in it lives
        {37, u"sing2.dat", 0},  // a file, no folder
        {100000, u"x", -1},
    };
    for (const auto& n : names)
        EXPECT_EQ(v->holds_live_name(n.folder, n.name), n.live)
            << n.folder << " " << std::string(n.name.begin(), n.name.end());
}

// Two deleted folders made each other's parent (dir1 <-> dir2 of 7-undel):
// the scan ends, and their paths are orphan paths of bounded length.
TEST(EngineCore, NtfsParentLoopEnds) {
    auto img = undel_ntfs_image();
    ASSERT_FALSE(img->empty());
    auto* d = reinterpret_cast<uint8_t*>(img->data());
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | d[at + i];
        return v;
    };
    uint64_t cluster = le(11, 2) * d[13];
    uint64_t mft = le(48, 8) * cluster;
    // This $MFT has two runs: 16 records at its first cluster, the rest at 4247.
    auto record = [&](uint64_t n) { return size_t(n < 16 ? mft + n * 1024 : 4247 * cluster + (n - 16) * 1024); };
    // dir1's $FILE_NAME parent reference -> dir2 (entry 34, its own sequence).
    size_t r = record(33);
    ASSERT_EQ(std::memcmp(d + r, "FILE", 4), 0);
    uint64_t seq34 = le(record(34) + 16, 2);
    bool patched = false;
    for (size_t a = r + le(r + 20, 2); a + 8 < r + 1024;) {
        uint32_t type = uint32_t(le(a, 4)), len = uint32_t(le(a + 4, 4));
        if (type == 0xFFFFFFFF || len == 0) break;
        if (type == 0x30) {
            size_t content = a + le(a + 20, 2);
            uint64_t ref = 34 | (seq34 << 48);
            for (int i = 0; i < 8; ++i) d[content + i] = uint8_t(ref >> (8 * i));
            patched = true;
        }
        a += len;
    }
    ASSERT_TRUE(patched);
    auto v = open_mem(img, ENGINE_KIND_NTFS);
    ASSERT_TRUE(v);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> total{0}, done{0};
    std::map<uint64_t, std::string> paths;
    EXPECT_TRUE(v->scan_deleted(
        [&](const ntfs_deleted& e) {
            paths[e.inum] = e.path;
            return true;
        },
        stop, total, done));
    for (uint64_t n : {33, 34, 35, 36}) {
        ASSERT_TRUE(paths.count(n)) << n;
        EXPECT_EQ(paths[n].rfind("$OrphanFiles/", 0), 0u) << paths[n];
        EXPECT_LT(paths[n].size(), 200u) << paths[n];
    }
    EXPECT_EQ(paths[31], "./sing1.dat");  // the rest is untouched
    EXPECT_FALSE(v->folder_path(33).empty());
}

TEST(EngineCore, TruncatedImagesFailCleanly) {
    for (const char* name : {"ntfs", "fat12", "fat16", "fat32", "exfat"}) {
        std::string full = slurp(kFixtures + "/" + name + ".img");
        ASSERT_FALSE(full.empty()) << name;
        for (size_t cut : {size_t(0), size_t(511), size_t(4096), size_t(65536), size_t(1 << 20), full.size() / 2}) {
            auto img = std::make_shared<std::string>(full.substr(0, std::min(cut, full.size())));
            exercise(img, 0);
            exercise(img, std::string(name) == "ntfs" ? 34 : std::string(name) == "exfat" ? 5 : 11);
        }
    }
}

TEST(EngineCore, ZeroedAndGarbageBootSectors) {
    std::mt19937 rng(7);
    for (const char* name : {"ntfs", "fat16", "fat32", "exfat"}) {
        const std::string full = slurp(kFixtures + "/" + name + ".img");
        ASSERT_GE(full.size(), 512u);
        // One copy of the image, its boot sector put back before each round:
        // copying the whole image each round was most of this test's time.
        auto img = std::make_shared<std::string>(full);
        std::fill(img->begin(), img->begin() + 512, '\0');
        exercise(img, 0);
        for (int round = 0; round < 20; ++round) {
            // Nothing may still read the image while it changes.
            if (img.use_count() > 1) img = std::make_shared<std::string>(full);
            std::copy(full.begin(), full.begin() + 512, img->begin());
            // Random bytes over the BPB, keeping the signature so the parser goes deep.
            for (int i = 11; i < 120; ++i)
                if (rng() % 3 == 0) (*img)[i] = char(rng());
            exercise(img, 0);
        }
    }
}

TEST(EngineCore, LoopingFatChainsAndAbsurdSizes) {
    std::string full = slurp(kFixtures + "/fat16.img");
    auto img = std::make_shared<std::string>(full);
    auto* d = reinterpret_cast<uint8_t*>(img->data());
    uint32_t bps = d[11] | (d[12] << 8), reserved = d[14] | (d[15] << 8), nfats = d[16];
    uint32_t fatsz = d[22] | (d[23] << 8), root_entries = d[17] | (d[18] << 8);
    // Every cluster chain points to itself, in both FATs.
    for (uint32_t f = 0; f < nfats; ++f)
        for (uint32_t c = 2; c < 400; ++c) {
            size_t at = size_t(reserved + f * fatsz) * bps + c * 2;
            d[at] = uint8_t(c);
            d[at + 1] = uint8_t(c >> 8);
        }
    // Absurd sizes in the root folder's entries.
    size_t root = size_t(reserved + nfats * fatsz) * bps;
    for (uint32_t i = 0; i < root_entries; ++i) {
        uint8_t* e = d + root + i * 32;
        if (e[0] && e[11] != 0x0F) std::memset(e + 28, 0xFF, 4);
    }
    auto v = open_mem(img, ENGINE_KIND_FAT16);
    ASSERT_TRUE(v);
    std::vector<uint64_t> stack;
    walk_all(*v, v->root_id(), stack, 20000);
    engine_entry head{};
    head.next = head.prev = &head;
    ASSERT_TRUE(v->list_dir(v->root_id(), &head));
    for (engine_entry* e = head.next; e != &head; e = e->next)
        EXPECT_LE(read_all(*v, e->id, e->size).size(), img->size());
    // Ids out of range are refused.
    EXPECT_FALSE(v->list_dir(0xFFFFFFF0u, &head));
    EXPECT_EQ(v->read(0xFFFFFFF0u, 10, [](const void*, size_t) { return true; }), -1);
}

TEST(EngineCore, TooSmallOrEmptyVolume) {
    EXPECT_FALSE(open_mem(std::make_shared<std::string>(), 0));
    EXPECT_FALSE(open_mem(std::make_shared<std::string>(100, 'x'), 34));
    EXPECT_FALSE(open_mem(std::make_shared<std::string>(1 << 20, '\0'), 0));
}

// exFAT entry sets whose name TSK's metadata copy would take as nothing (its
// process-ending assertion): a live 128-character name, whose 256 name bytes
// wrap an 8-bit count, and one byte of a deleted set, its name length set to
// 0, where it lies and copied into a never-allocated cluster. Listings, the
// orphan search and reads go on; contents are the files' own.
TEST(EngineCore, ExfatNamesTskCannotCopy) {
    const std::string made = slurp(kFixtures + "/exfat_names.img");
    ASSERT_GT(made.size(), 1u << 20);
    const auto* b = reinterpret_cast<const uint8_t*>(made.data());
    const auto le32 = [&](size_t at) {
        return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
    };
    const size_t sector = size_t(1) << b[108], cluster = sector << b[109];
    const size_t heap = le32(88) * sector, last_cluster = heap + (le32(92) - 1) * cluster;
    // gone.txt's deleted set: file, stream extension, one name entry.
    const std::string gone_name("g\0o\0n\0e\0.\0t\0x\0t\0", 16);
    size_t gone = 0;
    for (size_t at = heap; at + 96 <= made.size() && !gone; at += 32)
        if (b[at] == 0x05 && b[at + 32] == 0x40 && b[at + 64] == 0x41 && made.compare(at + 66, 16, gone_name) == 0)
            gone = at;
    ASSERT_NE(gone, 0u) << "no deleted entry set of gone.txt";
    ASSERT_TRUE(std::all_of(made.begin() + long(last_cluster), made.begin() + long(last_cluster + cluster),
                            [](char c) { return c == 0; }));

    struct kase {
        const char* name;
        void (*patch)(std::string& img, size_t gone, size_t free_cluster);
    };
    const kase cases[] = {
        {"as made", [](std::string&, size_t, size_t) {}},
        {"deleted set with name length 0", [](std::string& img, size_t g, size_t) { img[g + 32 + 3] = 0; }},
        {"that set in a never-allocated cluster",
         [](std::string& img, size_t g, size_t c) {
             img.replace(c, 96, img, g, 96);
             img[c + 32 + 3] = 0;
         }},
    };
    const std::string long_name(128, 'n');
    for (const kase& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = std::make_shared<std::string>(made);
        c.patch(*img, gone, last_cluster);
        auto v = open_mem(img, ENGINE_KIND_EXFAT);
        ASSERT_TRUE(v);
        engine_entry root{};
        root.next = root.prev = &root;
        ASSERT_TRUE(v->list_dir(v->root_id(), &root));
        std::map<std::string, engine_entry*> by_name;
        for (engine_entry* e = root.next; e != &root; e = e->next) by_name[reinterpret_cast<const char*>(e->name)] = e;
        ASSERT_TRUE(by_name.count("keep.txt"));
        EXPECT_EQ(read_all(*v, by_name["keep.txt"]->id, 1 << 20), "kept\n");
        ASSERT_TRUE(by_name.count(long_name)) << "the 128-character name, whole";
        EXPECT_EQ(by_name[long_name]->size, 10u);
        EXPECT_EQ(read_all(*v, by_name[long_name]->id, 1 << 20), "long name\n");
        ASSERT_TRUE(by_name.count("$OrphanFiles"));
        engine_entry orphans{};
        orphans.next = orphans.prev = &orphans;
        ASSERT_TRUE(v->list_dir(by_name["$OrphanFiles"]->id, &orphans));
        for (engine_entry* e = orphans.next; e != &orphans; e = e->next) {
            EXPECT_NE(reinterpret_cast<const char*>(e->name)[0], '\0');
            read_all(*v, e->id, 1 << 20);
        }
        // Every entry set by its address, the patched ones too.
        for (size_t at : {gone, last_cluster}) read_all(*v, 3 + (at - heap) / 32, 1 << 20);
    }
}

// The count handed to TSK for an entry set: TSK adds min(30, 2 * length -
// copied) name bytes per name entry into an 8-bit count and converts where it
// stops; a count of 0 there is its abort.
TEST(EngineCore, ExfatSafeSecondaryCount) {
    struct kase {
        unsigned count, name_length, names_found, safe;
    };
    const kase cases[] = {
        {3, 20, 2, 3},      // an ordinary name: unchanged
        {2, 0, 1, 0},       // name length 0: no count gives a name
        {10, 128, 9, 9},    // 128 characters wrap to 0 after nine entries: stop after eight (120)
        {18, 128, 9, 9},    // the tenth entry is missing: TSK stops at nine all the same
        {18, 128, 17, 18},  // past the wrap it counts on, to 240
        {5, 10, 0, 5},      // no name entry after the stream: TSK converts nothing
        {1, 10, 0, 0},      // no room for a name at all
        {3, 200, 2, 3},     // long names that never come back to 0
    };
    for (const kase& c : cases)
        EXPECT_EQ(safe_secondary_count(c.count, c.name_length, c.names_found), c.safe)
            << c.count << " " << c.name_length << " " << c.names_found;
}

// FAT and exFAT hold the writer's wall clock (written with TZ=UTC by the
// fixture): listed as stored, counted as UTC, whatever this machine's zone and
// its daylight saving in winter or summer. Deleted entries too.
TEST(EngineCore, FatAndExfatTimesAsStoredInEveryZone) {
    constexpr int32_t winter = 1072965602;  // 2004-01-01 14:00:02
    constexpr int32_t summer = 1086102004;  // 2004-06-01 15:00:04
    struct image {
        const char* file;
        int kind;
        bool utf8;
        int32_t winter_access, summer_access;  // FAT keeps the access date only
    };
    const image images[] = {
        {"fat_times.img", ENGINE_KIND_FAT12, false, 1072915200, 1086048000},
        {"exfat_times.img", ENGINE_KIND_EXFAT, true, winter, summer},
    };
    const std::string old_tz = std::getenv("TZ") ? std::getenv("TZ") : "";
    for (const char* zone : {"UTC", "America/New_York", "Australia/Sydney", "Asia/Shanghai", "Pacific/Kiritimati"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const image& im : images) {
            SCOPED_TRACE(std::string(zone) + " " + im.file);
            auto v = open_mem(std::make_shared<std::string>(slurp(kFixtures + "/" + im.file)), im.kind);
            ASSERT_TRUE(v);
            engine_entry root{};
            root.next = root.prev = &root;
            ASSERT_TRUE(v->list_dir(v->root_id(), &root));
            std::map<std::string, engine_entry*> by_name;
            engine_entry* deleted = nullptr;
            for (engine_entry* e = root.next; e != &root; e = e->next) {
                by_name[enginetest::entry_name(e, im.utf8)] = e;
                if ((e->flags & ENGINE_FLAG_DELETED) && (e->mode & 0xF000) != 0x4000) deleted = e;
            }
            ASSERT_TRUE(by_name.count("winter.txt") && by_name.count("summer.txt"));
            ASSERT_TRUE(deleted) << "the deleted copy of summer.txt";
            const struct {
                engine_entry* e;
                int32_t modified, accessed;
            } rows[] = {{by_name["winter.txt"], winter, im.winter_access},
                        {by_name["summer.txt"], summer, im.summer_access},
                        {deleted, summer, im.summer_access}};
            for (const auto& r : rows) {
                EXPECT_EQ(r.e->times[1], r.modified) << enginetest::entry_name(r.e, im.utf8);
                EXPECT_EQ(r.e->times[2], r.accessed) << enginetest::entry_name(r.e, im.utf8);
            }
        }
    }
    if (old_tz.empty()) unsetenv("TZ");
    else setenv("TZ", old_tz.c_str(), 1);
    tzset();
}

// The record of bad spans merges what touches or overlaps and answers any
// range with its bad pieces clipped to it.
TEST(EngineCore, BadSpansMergeAndClip) {
    bad_span_set set;
    EXPECT_TRUE(set.within(0, 1 << 20).empty());
    for (const bad_span& s :
         {bad_span{1024, 512}, bad_span{4096, 512}, bad_span{1536, 512}, bad_span{4000, 200}, bad_span{9000, 0}})
        set.add(s.first, s.length);
    struct row {
        uint64_t first, length;
        std::vector<std::pair<uint64_t, uint64_t>> bad;
    };
    for (const row& r : {row{0, 1024, {}}, row{0, 1 << 20, {{1024, 1024}, {4000, 608}}}, row{1500, 100, {{1500, 100}}},
                         row{2048, 1952, {}}, row{2000, 2100, {{2000, 48}, {4000, 100}}}, row{4607, 10, {{4607, 1}}},
                         row{8990, 20, {}}}) {
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const bad_span& s : set.within(r.first, r.length)) got.emplace_back(s.first, s.length);
        EXPECT_EQ(got, r.bad) << r.first << "+" << r.length;
    }
}

TEST(EngineCore, FreeRunListsStayBounded) {
    // Free space in more pieces than the list holds: the shortest allocated
    // stretches are carved with their neighbours, 64 KiB first, then twice
    // as long, until the list fits; runs within the limit stay exact.
    struct row {
        size_t limit;
        std::vector<std::pair<uint64_t, uint64_t>> in, out;
        uint64_t bridge;
    };
    const uint64_t K = 1024;
    for (const row& r : {
             row{4, {{0, 4095}, {4096, 8191}, {100 * K, 101 * K - 1}}, {{0, 8191}, {100 * K, 101 * K - 1}}, 0},
             row{2,
                 {{0, 4095}, {68 * K, 72 * K - 1}, {300 * K, 304 * K - 1}},
                 {{0, 72 * K - 1}, {300 * K, 304 * K - 1}},
                 64 * K},
             row{2,
                 {{0, K - 1}, {100 * K, 101 * K - 1}, {200 * K, 201 * K - 1}, {500 * K, 501 * K - 1}},
                 {{0, 201 * K - 1}, {500 * K, 501 * K - 1}},
                 128 * K},
             row{1, {{0, K - 1}, {1ull << 40, (1ull << 40) + K - 1}}, {{0, (1ull << 40) + K - 1}}, 1ull << 40},
         }) {
        free_run_list list(r.limit);
        for (const auto& [first, last] : r.in) list.add(first, last);
        EXPECT_EQ(list.bridge(), r.bridge);
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const carver::byte_run& run : list.take()) got.emplace_back(run.first, run.last);
        EXPECT_EQ(got, r.out) << "limit " << r.limit;
    }
}

// Second copies from real boot sectors: FAT32's FAT2 beside FAT1, NTFS's
// $MFTMirr for the first four records only, exFAT's second FAT only when the
// volume says it has two.
TEST(EngineCore, SecondCopiesOfMetadata) {
    const auto boot = [](const std::string& image) { return slurp(kFixtures + "/" + image).substr(0, 512); };
    const auto u16 = [](const std::string& b, size_t at) {
        return uint64_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
    };
    const auto u32 = [&](const std::string& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); };
    const auto others = [](const std::string& b, int kind, uint64_t at) {
        return volume_copies(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kind, 64ull << 20).others(at);
    };
    using offsets = std::vector<uint64_t>;

    const std::string fat = boot("fat32.img");
    const uint64_t fat1 = u16(fat, 14) * 512, fat_bytes = u32(fat, 36) * 512;
    EXPECT_EQ(others(fat, ENGINE_KIND_FAT32, fat1 + 700), offsets{fat1 + fat_bytes + 700});
    EXPECT_EQ(others(fat, ENGINE_KIND_FAT32, fat1 + fat_bytes + 8), offsets{fat1 + 8});
    EXPECT_EQ(others(fat, ENGINE_KIND_FAT32, fat1 - 1), offsets{});
    EXPECT_EQ(others(fat, ENGINE_KIND_FAT32, fat1 + 2 * fat_bytes), offsets{});

    const std::string ntfs = boot("ntfs.img");
    const uint64_t cluster = u16(ntfs, 11) * uint8_t(ntfs[13]);
    const uint64_t mft = u32(ntfs, 48) * cluster, mirror = u32(ntfs, 56) * cluster;
    EXPECT_EQ(others(ntfs, ENGINE_KIND_NTFS, mft), offsets{mirror});
    EXPECT_EQ(others(ntfs, ENGINE_KIND_NTFS, mft + 4 * 1024 - 1), offsets{mirror + 4 * 1024 - 1});
    EXPECT_EQ(others(ntfs, ENGINE_KIND_NTFS, mft + 4 * 1024), offsets{});

    std::string exfat = boot("exfat.img");
    const uint64_t sector = uint64_t(1) << uint8_t(exfat[108]);
    const uint64_t fat_at = u32(exfat, 80) * sector, fat_len = u32(exfat, 84) * sector;
    exfat[110] = 1;
    EXPECT_EQ(others(exfat, ENGINE_KIND_EXFAT, fat_at), offsets{});
    exfat[110] = 2;
    EXPECT_EQ(others(exfat, ENGINE_KIND_EXFAT, fat_at + 10), offsets{fat_at + fat_len + 10});
    // A boot sector whose copies would lie past the volume names none.
    EXPECT_TRUE(volume_copies(reinterpret_cast<const uint8_t*>(fat.data()), fat.size(), ENGINE_KIND_FAT32, fat1 + 512)
                    .others(fat1)
                    .empty());
}

// The process's book of bad sectors: stretches merge, lookups in both
// directions, and a stretch under search keeps overlapping searches out.
TEST(SectorBook, KeepsStretchesAndSearches) {
    sector_book::book* b = sector_book::book_of({1, 2, 3, 4});
    EXPECT_EQ(sector_book::book_of({1, 2, 3, 4}), b);
    EXPECT_NE(sector_book::book_of({1, 2, 3, 5}), b) << "another medium in the same device";
    EXPECT_NE(sector_book::book_of({1, 2, 3, 4, 9}), b) << "the same numbers on a file system mounted since";

    EXPECT_EQ(sector_book::add_bad(b, 10, 12), 2u);
    EXPECT_EQ(sector_book::add_bad(b, 11, 14), 2u) << "only the sectors not known before";
    EXPECT_EQ(sector_book::add_bad(b, 20, 21), 1u);
    EXPECT_EQ(sector_book::add_bad(b, 14, 20), 6u) << "bridging two stretches";
    EXPECT_EQ(sector_book::add_bad(b, 10, 21), 0u);
    struct probe {
        uint64_t sector;
        bool bad;
        uint64_t next, prev;
    };
    const uint64_t none = sector_book::none;
    for (const probe& p : {probe{9, false, 10, none}, probe{10, true, 10, none}, probe{15, true, 15, 14},
                           probe{20, true, 20, 19}, probe{21, false, none, 20}, probe{500, false, none, 20}}) {
        SCOPED_TRACE(p.sector);
        EXPECT_EQ(sector_book::is_bad(b, p.sector), p.bad);
        EXPECT_EQ(sector_book::next_bad(b, p.sector), p.next);
        EXPECT_EQ(sector_book::prev_bad(b, p.sector), p.prev);
    }

    ASSERT_TRUE(sector_book::begin_search(b, 100, 200));
    EXPECT_FALSE(sector_book::begin_search(b, 150, 250));
    EXPECT_TRUE(sector_book::begin_search(b, 200, 300)) << "touching is not overlapping";
    EXPECT_FALSE(sector_book::wait_searches(b, 0, 101, 0));
    EXPECT_TRUE(sector_book::wait_searches(b, 0, 100, 0));
    std::thread ender([b] { sector_book::end_search(b, 100, 200); });
    EXPECT_TRUE(sector_book::wait_searches(b, 0, 150, 60000)) << "a waiter wakes when the search ends";
    ender.join();
    sector_book::end_search(b, 200, 300);
    EXPECT_TRUE(sector_book::begin_search(b, 150, 250));
    sector_book::end_search(b, 150, 250);
}

namespace {

// Descriptors this process holds on path's file or device.
int descriptors_on(const std::string& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0) return -1;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0) continue;
        if (S_ISBLK(want.st_mode) ? S_ISBLK(st.st_mode) && st.st_rdev == want.st_rdev
                                  : st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            ++n;
    }
    return n;
}

bool wait_for_no_descriptor(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (descriptors_on(path) != 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string read_through(engine_disk* d, uint64_t offset, uint32_t bytes) {
    std::string buf(bytes, '\0');
    const int64_t got = d->read(d, buf.data(), bytes, offset);
    return got == int64_t(bytes) ? buf : std::string();
}

}  // namespace

// A disk is held open only while it is read: a drive can be mounted, detached
// or pulled between two pieces of work, and the next read opens it again.
TEST(DiskDescriptors, ClosedWhenIdleAndOpenedAgainOnTheSameDisk) {
    set_idle_close_ms(50);
    const std::string image = kFixtures + "/fat32.img";
    const std::string expected = slurp(image).substr(0, 8192);
    ASSERT_EQ(expected.size(), 8192u);

    if (::geteuid() == 0) {
        const std::string dev = test_support::command_output("losetup -f --show -r '" + image + "' 2>/dev/null");
        if (dev.rfind("/dev/loop", 0) == 0) {
            struct detach {
                std::string dev;
                bool done = false;
                ~detach() {
                    if (!done) (void)std::system(("losetup -d " + dev + " 2>/dev/null").c_str());
                }
            } attached{dev};
            test_support::show_own_device(dev);
            engine_disk* d = open_disk(dev);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(read_through(d, 0, 8192), expected);
            EXPECT_TRUE(wait_for_no_descriptor(dev)) << "a descriptor of " << dev << " stayed open at idle";
            EXPECT_EQ(read_through(d, 4096, 4096), expected.substr(4096)) << "the next read opens it again";
            EXPECT_TRUE(wait_for_no_descriptor(dev));
            // Closed, a detach takes effect at once instead of waiting on us.
            attached.done = std::system(("losetup -d " + dev).c_str()) == 0;
            EXPECT_TRUE(attached.done);
        }
    }

    // A file replaced at the path while the object was closed is not read:
    // the object is gone rather than reading another disk.
    char folder[] = "/tmp/restomel-descriptors-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/disk.img", other = std::string(folder) + "/other.img";
    {
        std::ofstream(path, std::ios::binary) << expected;
        std::ofstream(other, std::ios::binary) << std::string(8192, 'x');
    }
    engine_disk* d = open_disk(path);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(read_through(d, 0, 512), expected.substr(0, 512));
    EXPECT_TRUE(wait_for_no_descriptor(path));
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    std::string buf(512, '\0');
    EXPECT_EQ(d->read(d, buf.data(), 512, 0), -1);
    engine_read_faults faults{};
    d->faults(d, &faults);
    EXPECT_EQ(faults.gone, 1);
    std::filesystem::remove_all(folder);
    set_idle_close_ms(5000);
}
