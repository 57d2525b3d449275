// The engine libraries through their tables on fixtures made by the real tools
// (tests/fixtures/make_fs_images.sh) and on the Windows-made images of
// ../shared/testdata.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/engines/engine_pair.h"

using namespace enginetest;

namespace {

// Tests append "/" and a name to this themselves, and one of them filters device paths by this
// exact prefix, so it carries no trailing slash.
const std::string kFixtures = FIXTURE_DIR;
const std::string kTestdata = TESTDATA_DIR;

// Built on the first call and shared by the tests of the whole process. Images added to it and the
// NTFS callback set on it therefore carry over from one test to the next, which is why tests set
// their own callback and look disks up by path.
pair& scan_pair() {
    static pair p("Mondry", "Tiskel");
    return p;
}

// Deleted FAT names lose their first character (0xE5 mark, shown as '_'):
// compare paths with every component's first character masked, case-folded.
std::string fold(const std::string& path) {
    // For example "/Docs/A.TXT" becomes "/?ocs/?.txt": the mark goes on the first character after
    // each slash and the rest is lower-cased. Names in one folder that differ only in their first
    // character fold to the same key, so fixtures must not rely on such a pair.
    std::string out;
    bool start = true;
    for (char c : path) {
        if (c == '/') {
            out += c;
            start = true;
            continue;
        }
        // The cast matters for bytes above 0x7F, since std::tolower is undefined for negative
        // values other than EOF.
        out += start ? '?' : char(std::tolower(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

// Holds its own copies of the entry's fields, with the name converted to UTF-8, so a hit can be
// examined after the callback has returned.
struct ntfs_hit {
    std::string path;
    uint32_t id;
    uint32_t mode;
    uint64_t size;
};
// The NTFS callback gets only the entry and no user pointer, so its destination has to be a
// global. It points at a vector local to the running test or helper and is reset to null when the
// scan is over; while it is null, hits are dropped.
std::vector<ntfs_hit>* ntfs_sink = nullptr;
void on_ntfs(engine_entry* e) {
    if (ntfs_sink) ntfs_sink->push_back({u16_to_utf8(e->name), e->id, e->mode, e->size});
}
// Fills the second argument of set_ntfs_callback; the tests need nothing from it.
void on_aux() {}

// The records the engine reports in one pass after the root of an open NTFS partition.
std::vector<ntfs_hit> ntfs_records(part_context& ctx) {
    auto& pr = scan_pair();
    std::vector<ntfs_hit> hits;
    // Must be set before ntfs_after_root, because the hits arrive through the callback while that
    // call runs.
    ntfs_sink = &hits;
    pr.td.set_ntfs_callback(&on_ntfs, &on_aux);
    pr.td.ntfs_after_root(&ctx, nullptr);
    // Cleared before returning, as the pointer refers to this function's local vector and a later
    // hit would write through it.
    ntfs_sink = nullptr;
    return hits;
}

std::string read_entry(engine_disk* d, engine_part* p, part_context* ctx, uint32_t id, uint64_t size) {
    // Only id and size are filled in and the name stays null, in contrast to read_named. The
    // status of read_file is dropped: a failed or short read shows up in the callers as a wrong
    // MD5 or length.
    engine_entry e{};
    e.id = id;
    e.size = size;
    std::string data;
    ctx->read_file(d, p, ctx, &e, &collect_sink, nullptr, &data);
    return data;
}

// An NTFS record read as its found name says ("file:stream" is that stream).
int32_t read_named(engine_disk* d, engine_part* p, part_context* ctx, uint32_t id, const std::string& name,
                   uint64_t size, std::string& data) {
    // Widens byte by byte, so the name must be ASCII; a multi-byte UTF-8 character would turn into
    // several UTF-16 units.
    std::u16string text(name.begin(), name.end());
    engine_entry e{};
    // Points into the local string, which therefore has to stay alive and unchanged until
    // read_file returns.
    e.name = text.data();
    e.id = id;
    e.size = size;
    return ctx->read_file(d, p, ctx, &e, &collect_sink, nullptr, &data);
}

std::string read_ref(pair& pr, part_context* ctx, uint64_t ref, uint64_t size) {
    // The handle read_by_ref wants is the volume's word2, not the context itself. Its return value
    // is dropped here, so callers judge the read by the bytes collected.
    std::string data;
    pr.td.read_by_ref(ctx->volume->word2, ref, &ref_sink, size, &data);
    return data;
}

// Lists a FAT/exFAT volume and checks every manifest row of `image` on it.
void check_fat_like(engine_disk* d, engine_part* p, const std::string& image, bool exfat) {
    auto& pr = scan_pair();
    part_context ctx{};
    // An ASSERT in a helper leaves only the helper. The calling test goes on with its next
    // statement, although it is already marked as failed.
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0) << image;
    std::map<std::string, found> all;
    std::vector<uint32_t> stack;
    walk(d, p, &ctx, ctx.root_id, "", exfat, all, stack);
    std::map<std::string, found> folded;
    // FAT keys are folded on both sides of the comparison, since the listing has lost the first
    // character that the manifest still knows. The exFAT paths are compared exactly.
    for (auto& [k, v] : all) folded[exfat ? k : fold(k)] = v;
    int rows = 0;
    for (const auto& row : read_manifest(kFixtures)) {
        // The image name selects manifest rows and need not be the disk's own file: partitions of
        // mbr.img are checked against "p_fat16.img" rows, and volumes with a dead boot sector
        // against the rows of their intact copy.
        if (row.image != image) continue;
        ++rows;
        auto it = folded.find(exfat ? row.path : fold(row.path));
        ASSERT_NE(it, folded.end()) << image << " " << row.path;
        const found& f = it->second;
        // A prefix match, so "deleted", "deleted_dir" and "deleted_fragmented" all expect the
        // deleted flag, while other states expect a live entry.
        bool want_deleted = row.state.rfind("deleted", 0) == 0;
        EXPECT_EQ(f.deleted, want_deleted) << image << " " << row.path;
        if (row.state == "deleted_dir") {
            // The top four bits of the mode are the POSIX file type, and 0x4000 is a directory.
            // Folders get no size or MD5 check.
            EXPECT_EQ(f.mode & 0xF000, 0x4000u) << row.path;
            continue;
        }
        EXPECT_EQ(f.size, row.size) << image << " " << row.path;
        if (row.state == "deleted_fragmented") continue;  // the contiguous guess cannot know
        EXPECT_EQ(md5(read_entry(d, p, &ctx, f.id, f.size)), row.md5) << image << " " << row.path;
    }
    // Without this a misspelt image name would match no row and the check would pass having
    // compared nothing.
    EXPECT_GT(rows, 0) << image;
}

void check_ntfs(engine_disk* d, engine_part* p, const std::string& image) {
    auto& pr = scan_pair();
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0) << image;
    std::vector<ntfs_hit> hits;
    ntfs_sink = &hits;
    pr.td.set_ntfs_callback(&on_ntfs, &on_aux);
    // Set before list_dir and the scan calls. The one-pass helper ntfs_records leaves it at zero
    // and never calls fs_scan.
    ctx.scan_flag = 1;
    engine_entry head{};
    // The list is circular and the head links to itself while empty, so the links must be set up
    // before list_dir gets the head.
    head.next = head.prev = &head;
    ASSERT_EQ(ctx.list_dir(d, p, &ctx, ctx.root_id, &head), 0);
    // The order is fixed: list the root into head, hand that list to ntfs_after_root, then let
    // fs_scan finish. Hits can come from either of the last two calls, so the sink stays set
    // across both.
    pr.td.ntfs_after_root(&ctx, &head);
    pr.td.fs_scan();
    ntfs_sink = nullptr;
    // A scan that ran to its end must have brought the done counter up to the total.
    EXPECT_EQ(pr.td.progress_done(), pr.td.progress_total());
    std::map<std::string, ntfs_hit> by_path;
    for (auto& h : hits) by_path[h.path] = h;
    // Live files through a walk, deleted ones through the callback.
    std::map<std::string, found> live;
    std::vector<uint32_t> stack;
    walk(d, p, &ctx, ctx.root_id, "", false, live, stack);
    int rows = 0;
    for (const auto& row : read_manifest(kFixtures)) {
        if (row.image != image) continue;
        ++rows;
        // A fragmented live file is read whole through its record, so its MD5 is checked too,
        // unlike the deleted_fragmented rows on FAT.
        if (row.state == "live" || row.state == "fragmented") {
            auto it = live.find(row.path);
            ASSERT_NE(it, live.end()) << row.path;
            EXPECT_FALSE(it->second.deleted);
            EXPECT_EQ(md5(read_ref(pr, &ctx, it->second.id, row.size)), row.md5) << row.path;
            continue;
        }
        // Manifest paths begin with "/" and the callback's with "./", so "/olddir/sub" is looked
        // up as "./olddir/sub".
        auto it = by_path.find("." + row.path);
        ASSERT_NE(it, by_path.end()) << image << " " << row.path;
        if (row.state == "deleted_dir") {
            EXPECT_EQ(it->second.mode & 0xF000, 0x4000u);
            continue;
        }
        EXPECT_EQ(it->second.size, row.size) << row.path;
        // The high 16 bits of a reference (sequence) are masked off.
        uint64_t ref = uint64_t(it->second.id) | (uint64_t(0x1234) << 48);
        // For record 40 the reference is 0x1234000000000028, and it must still give the data of
        // record 40 although the sequence number is made up.
        EXPECT_EQ(md5(read_ref(pr, &ctx, ref, it->second.size)), row.md5) << row.path;
    }
    EXPECT_GT(rows, 0);
}

std::string tmpdir() {
    // Has to be a writable array, because mkdtemp replaces the X characters in place. Each call
    // creates a new folder, which the caller removes when it is done.
    char tmpl[] = "/tmp/engtest.XXXXXX";
    return mkdtemp(tmpl);
}

}  // namespace

class EngineFs : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The seven images added here are the ones
    // EveryPairListsTheSameDisks counts.
    static void SetUpTestSuite() {
        for (const char* n : {"fat12", "fat16", "fat32", "ntfs", "exfat", "mbr", "gpt"})
            scan_pair().add_image((kFixtures + "/" + n + ".img").c_str());
    }
    // The path is spelt exactly as in SetUpTestSuite, since disks are looked up by it. Every call
    // asks the pair again, which the identity checks rely on.
    engine_disk* disk(const std::string& name) { return scan_pair().disk(kFixtures + "/" + name + ".img"); }
};

TEST_F(EngineFs, TablesHaveTheirSlots) {
    auto& pr = scan_pair();
    // The casts to void* only let functions of different types share one list; nothing is called
    // through them.
    for (auto* f :
         {(void*)pr.td.list_disks, (void*)pr.td.list_volumes, (void*)pr.td.prepare_disk, (void*)pr.td.part_letter,
          (void*)pr.td.open_part, (void*)pr.td.ntfs_after_root, (void*)pr.td.set_fat_callback,
          (void*)pr.td.set_ntfs_callback, (void*)pr.td.stop_scan, (void*)pr.td.read_by_ref, (void*)pr.td.progress_total,
          (void*)pr.td.progress_done, (void*)pr.td.fs_scan, (void*)pr.td.folder_path, (void*)pr.helper.list_parts,
          (void*)pr.helper.init, (void*)pr.helper.set_vfile, (void*)pr.helper.kinds, (void*)pr.helper.raw_scan})
        EXPECT_NE(f, nullptr);
    // Without a target the raw scan refuses; the kinds list is never empty.
    pr.helper.raw_target(nullptr, nullptr);
    EXPECT_EQ(pr.helper.raw_scan(), -1);
    // An ASSERT because the next line dereferences the result.
    ASSERT_NE(pr.helper.kinds(), nullptr);
    EXPECT_NE(pr.helper.kinds()[0].kind, nullptr);
}

TEST_F(EngineFs, DisksListImagesAndKeepIdentity) {
    auto* a = disk("fat12");
    ASSERT_NE(a, nullptr);
    // 4u << 20 is 4194304 bytes, or 4 MiB.
    EXPECT_EQ(a->size, 4u << 20);
    EXPECT_STREQ(a->name, "fat12.img");
    EXPECT_EQ(disk("fat12"), a);  // same object after a refresh
    // A 416-byte copy reads like the original.
    engine_disk copy;
    // A plain byte copy passed as its own first argument must work, so a disk object may not
    // depend on its own address.
    std::memcpy(&copy, a, sizeof copy);
    char boot[512];
    ASSERT_EQ(copy.read(&copy, boot, 512, 0), 512);
    // Offset 54 is where a FAT12 or FAT16 boot sector keeps its file system type text.
    EXPECT_EQ(std::memcmp(boot + 54, "FAT12", 5), 0);
    EXPECT_LE(copy.read(&copy, boot, 512, a->size), 0);  // past the end
    // A read that crosses the end is clipped, not refused: 512 bytes asked for with 100 left gives
    // 100.
    EXPECT_EQ(copy.read(&copy, boot, 512, a->size - 100), 100);
}

TEST_F(EngineFs, EveryPairListsTheSameDisks) {
    // Two more pairs with library objects of their own, so each needs the images added again
    // before its list can be compared.
    pair viewer("viewer", "Parrow");
    pair tags("tags", "Skellin");
    for (auto* pr : {&viewer, &tags})
        for (const char* n : {"fat12", "fat16", "fat32", "ntfs", "exfat", "mbr", "gpt"})
            pr->add_image((kFixtures + "/" + n + ".img").c_str());
    // Images only: loop devices of other tests may come and go between calls.
    auto names = [](pair& p) {
        std::vector<std::string> v;
        for (auto* d : p.disks())
            if (std::string(d->device_path).rfind(kFixtures, 0) == 0) v.push_back(d->device_path);
        return v;
    };
    auto a = names(scan_pair());
    // Images that other tests link or unpack under the temporary folder lack the fixture prefix
    // and do not count. The lists are compared as vectors, so the order of the disks must agree as
    // well.
    EXPECT_EQ(a.size(), 7u);
    EXPECT_EQ(a, names(viewer));
    EXPECT_EQ(a, names(tags));
    auto* d = viewer.disk(kFixtures + "/mbr.img");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, disk("mbr"));  // each library keeps its own objects
    EXPECT_EQ(viewer.parts(d).size(), scan_pair().parts(disk("mbr")).size());
}

TEST_F(EngineFs, MbrPartitionsWithExtended) {
    auto parts = scan_pair().parts(disk("mbr"));
    // The whole disk comes first, so five table entries make six parts, and the index of a
    // partition is one more than its row below.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_STREQ(parts[0]->name, "Whole disk");
    EXPECT_EQ(scan_pair().td.part_letter(parts[0]), 'W');
    // Starts are in 512-byte sectors while the engine reports bytes: 2048 stands for 1048576.
    struct want {
        uint64_t start;
        int kind;
        int letter;
    };
    // Kinds 11, 34, 12 and 5 are FAT16, NTFS, FAT32 and exFAT, as the whole-volume images confirm.
    // Kind 0 with letter 'E' is the extended container, and the next entry starts 2048 sectors
    // after it.
    const want w[] = {{2048, 11, 'P'}, {43008, 34, 'P'}, {77824, 0, 'E'}, {79872, 12, 'P'}, {163840, 5, 'P'}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i + 1]->start, w[i].start * 512) << i;
        EXPECT_EQ(parts[i + 1]->kind, w[i].kind) << i;
        EXPECT_EQ(scan_pair().td.part_letter(parts[i + 1]), w[i].letter) << i;
    }
    // Identity across refreshes.
    EXPECT_EQ(scan_pair().parts(disk("mbr"))[4], parts[4]);
}

TEST_F(EngineFs, GptPartitions) {
    auto parts = scan_pair().parts(disk("gpt"));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1]->kind, 12);
    EXPECT_EQ(parts[2]->kind, 34);
    EXPECT_EQ(parts[3]->kind, 5);
    // Sector 120832 is byte 61865984, and the 24576 sectors below make 12 MiB. Both products fit
    // in 32 unsigned bits.
    EXPECT_EQ(parts[3]->start, 120832u * 512);
    EXPECT_EQ(parts[3]->length, 24576u * 512);
}

TEST_F(EngineFs, TablelessVolumeIsOnePartition) {
    auto parts = scan_pair().parts(disk("fat32"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_STREQ(parts[0]->name, "Whole disk");
    EXPECT_EQ(parts[1]->kind, 12);
    // 64 MiB is the full image, so the single partition covers the volume from end to end.
    EXPECT_EQ(parts[1]->length, 64u << 20);
    EXPECT_EQ(scan_pair().parts(disk("fat12"))[1]->kind, 10);
    EXPECT_EQ(scan_pair().parts(disk("fat16"))[1]->kind, 11);
    EXPECT_EQ(scan_pair().parts(disk("exfat"))[1]->kind, 5);
    EXPECT_EQ(scan_pair().parts(disk("ntfs"))[1]->kind, 34);
}

TEST_F(EngineFs, VolumesOfTheDriveTable) {
    auto vols = scan_pair().volumes();
    // Every lettered partition of our images is a volume "\\.\X:" whose one
    // partition reads the same bytes as the partition on its disk.
    int ours = 0;
    // The insert below fails on a name already present, so two volumes sharing a letter are
    // caught.
    std::set<std::string> letters;
    for (auto* v : vols) {
        std::string dev = v->device_path;
        ASSERT_EQ(dev.rfind("\\\\.\\", 0), 0u) << dev;
        EXPECT_TRUE(letters.insert(dev).second);
        auto parts = scan_pair().parts(v);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0]->start, 0u);
        // A volume begins at its own byte 0, so its one partition spans its whole size, whatever
        // its offset on the disk.
        EXPECT_EQ(parts[0]->length, v->size);
        if (std::string(v->name) == "EXFATFIX" || std::string(v->name) == "NTFSFIX") ++ours;
    }
    // exfat.img, ntfs.img, plus the NTFS and exFAT partitions of mbr and gpt.
    EXPECT_GE(ours, 6);
    EXPECT_EQ(scan_pair().volumes().front(), vols.front());
}

// Part 0 is the whole disk, so the file system of an image without a partition table is part 1.
TEST_F(EngineFs, Fat12) { check_fat_like(disk("fat12"), scan_pair().parts(disk("fat12"))[1], "fat12.img", false); }
TEST_F(EngineFs, Fat16) { check_fat_like(disk("fat16"), scan_pair().parts(disk("fat16"))[1], "fat16.img", false); }
TEST_F(EngineFs, Fat32) { check_fat_like(disk("fat32"), scan_pair().parts(disk("fat32"))[1], "fat32.img", false); }
TEST_F(EngineFs, Exfat) { check_fat_like(disk("exfat"), scan_pair().parts(disk("exfat"))[1], "exfat.img", true); }
TEST_F(EngineFs, Ntfs) { check_ntfs(disk("ntfs"), scan_pair().parts(disk("ntfs"))[1], "ntfs.img"); }

// Indexes follow the table checked in MbrPartitionsWithExtended: 1 is FAT16, 2 NTFS, 3 the
// container, 4 FAT32 and 5 exFAT.
TEST_F(EngineFs, MbrPartitionContents) {
    auto parts = scan_pair().parts(disk("mbr"));
    check_fat_like(disk("mbr"), parts[1], "p_fat16.img", false);
    check_ntfs(disk("mbr"), parts[2], "p_ntfs.img");
    check_fat_like(disk("mbr"), parts[4], "p_fat32.img", false);
    check_fat_like(disk("mbr"), parts[5], "p_exfat.img", true);
    part_context ctx{};
    EXPECT_NE(scan_pair().td.open_part(disk("mbr"), parts[3], &ctx), 0);  // the extended container
}

TEST_F(EngineFs, GptPartitionContents) {
    auto parts = scan_pair().parts(disk("gpt"));
    check_fat_like(disk("gpt"), parts[1], "p_fat32.img", false);
    check_ntfs(disk("gpt"), parts[2], "p_ntfs.img");
    check_fat_like(disk("gpt"), parts[3], "p_exfat.img", true);
}

TEST_F(EngineFs, NtfsFolderPathByReference) {
    auto& pr = scan_pair();
    auto* d = disk("ntfs");
    auto* p = pr.parts(d)[1];
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0);
    const std::vector<ntfs_hit> hits = ntfs_records(ctx);
    // Zero serves as "not found": record 0 of an NTFS volume is the $MFT itself and can never be
    // this folder.
    uint32_t sub = 0;
    for (auto& h : hits)
        if (h.path == "./olddir/sub") sub = h.id;
    ASSERT_NE(sub, 0u);
    // The 7 sits in the top 16 bits as a sequence number and must not affect the lookup.
    engine_object* o = pr.td.folder_path(ctx.volume->word2, sub | (uint64_t(7) << 48));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(u16_to_utf8(static_cast<char16_t*>(o->word2)), "./olddir/sub");
    // Record 5 is the NTFS root directory, whose path is a bare "." and the prefix of the paths
    // below it.
    o = pr.td.folder_path(ctx.volume->word2, 5);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(u16_to_utf8(static_cast<char16_t*>(o->word2)), ".");
    // This number stays below the sequence bits, so masking does not shorten it. It names a record
    // far past the end of the table, and the answer is null.
    EXPECT_EQ(pr.td.folder_path(ctx.volume->word2, 0xFFFFFFFFFFull), nullptr);
    EXPECT_EQ(pr.td.folder_path(&ctx, 5), nullptr);  // not a volume handle
}

TEST_F(EngineFs, StopBeforeAndDuringTheScan) {
    auto& pr = scan_pair();
    auto* d = disk("ntfs");
    auto* p = pr.parts(d)[1];
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0);
    std::vector<ntfs_hit> hits;
    ntfs_sink = &hits;
    pr.td.set_ntfs_callback(&on_ntfs, &on_aux);
    ctx.scan_flag = 1;
    engine_entry head{};
    head.next = head.prev = &head;
    ctx.list_dir(d, p, &ctx, ctx.root_id, &head);
    // Comes before ntfs_after_root on purpose: the request must be remembered and leave both scan
    // calls without a single hit.
    pr.td.stop_scan();  // before slot 6: kept
    pr.td.ntfs_after_root(&ctx, &head);
    pr.td.fs_scan();
    EXPECT_TRUE(hits.empty());
    // The next scan starts fresh.
    ctx.list_dir(d, p, &ctx, ctx.root_id, &head);
    pr.td.ntfs_after_root(&ctx, &head);
    pr.td.fs_scan();
    // Uses the same context and list head, which shows that the stop was used up by the first scan
    // and did not stick to either.
    EXPECT_FALSE(hits.empty());
    ntfs_sink = nullptr;
}

namespace {
// Atomic because it counts in a callback in a test that runs a second thread. It is reset just
// before that thread starts.
std::atomic<int> slow_hits{0};
void on_ntfs_slow(engine_entry*) {
    ++slow_hits;
    // Stretches the scan so the stop lands inside it: 13 records at 30 ms each take about 390 ms,
    // well beyond the 70 ms the stopper waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}
}  // namespace

TEST_F(EngineFs, StopFromAnotherThreadEndsTheScan) {
    auto& pr = scan_pair();
    auto* d = disk("ntfs");
    auto* p = pr.parts(d)[1];
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0);
    pr.td.set_ntfs_callback(&on_ntfs_slow, &on_aux);
    ctx.scan_flag = 1;
    engine_entry head{};
    head.next = head.prev = &head;
    ctx.list_dir(d, p, &ctx, ctx.root_id, &head);
    slow_hits = 0;
    // With callbacks starting near 0, 30 and 60 ms, a stop at 70 ms falls into the third. About
    // three hits are expected, and the bounds of 1 and 5 below leave room for uneven timing.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
        pr.td.stop_scan();
    });
    pr.td.ntfs_after_root(&ctx, &head);
    // Joined before the count is taken, so stop_scan has surely been called by then and fs_scan
    // can be held to adding nothing.
    stopper.join();
    int stopped_at = slow_hits.load();
    pr.td.fs_scan();  // nothing more after a stop
    EXPECT_EQ(slow_hits.load(), stopped_at);
    EXPECT_GE(stopped_at, 1);
    EXPECT_LE(stopped_at, 5);  // the fixture has 13 deleted records
}

TEST_F(EngineFs, ConcurrentReadsAgree) {
    auto* d = disk("fat32");
    // One single-threaded read of 1 MiB from offset 4096 is the reference, exactly the 16 blocks
    // of 64 KiB that the threads pick from.
    std::string ref(1 << 20, '\0');
    ASSERT_EQ(d->read(d, ref.data(), uint32_t(ref.size()), 4096), int64_t(ref.size()));
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            std::string buf(65536, '\0');
            for (int i = 0; i < 64; ++i) {
                // For i = 3 and t = 2 this is 23 % 16 = 7, so offset 458752. As 7 and 16 share no
                // factor, each thread visits all 16 blocks four times in its 64 rounds, and
                // threads start at different blocks.
                uint64_t off = uint64_t((i * 7 + t) % 16) * 65536;
                // A short or failed read counts as bad and skips the comparison. All threads use
                // the same disk object at once, each with its own buffer.
                if (d->read(d, buf.data(), 65536, 4096 + off) != 65536 ||
                    std::memcmp(buf.data(), ref.data() + off, 65536) != 0)
                    ++bad;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- Cross-check with fls -r -d ---------------------------------------------

namespace {
// Returns the paths without a leading slash. The offset is in sectors, and 0 suits an image that
// is a bare volume.
std::set<std::string> fls_deleted(const std::string& img, uint64_t start_sector = 0) {
    std::set<std::string> s;
    std::string out = run("fls -r -d -p -o " + std::to_string(start_sector) + " " + img);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // The last line may lack its newline; the end of the output then closes it.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        size_t tab = line.find('\t');
        // fls prints type and record number, then a tab, then the path, so everything after the
        // first tab is kept. Lines without a tab are ignored.
        if (tab != std::string::npos) s.insert(line.substr(tab + 1));
    }
    return s;
}

std::set<std::string> engine_deleted(const std::string& img, bool ntfs, bool exfat) {
    auto& pr = scan_pair();
    auto* d = pr.disk(img);
    auto* p = pr.parts(d)[1];
    part_context ctx{};
    std::set<std::string> s;
    // A volume that does not open gives an empty set, which then fails the comparison with the
    // names only fls has.
    if (pr.td.open_part(d, p, &ctx) != 0) return s;
    if (ntfs) {
        const std::vector<ntfs_hit> hits = ntfs_records(ctx);
        // Brings paths to the form fls uses: "./olddir/sub" becomes "olddir/sub", while
        // "$OrphanFiles/..." has no such prefix and stays.
        for (auto& h : hits) s.insert(h.path.rfind("./", 0) == 0 ? h.path.substr(2) : h.path);
        return s;
    }
    std::map<std::string, found> all;
    std::vector<uint32_t> stack;
    walk(d, p, &ctx, ctx.root_id, "", exfat, all, stack);
    for (auto& [k, v] : all)
        if (v.deleted) s.insert(k.substr(1));
    return s;
}
}  // namespace

// The engines list the same deleted set as fls, paths included. The one known
// difference: fls names NTFS records 16-23 (reserved, never named, not in use)
// $OrphanFiles/OrphanFile-N; the engines report only records that carry a name.
TEST_F(EngineFs, SameDeletedSetAsFls) {
    struct img {
        const char* name;
        bool ntfs, exfat;
    };
    for (const img& i : {img{"fat12", false, false}, img{"fat16", false, false}, img{"fat32", false, false},
                         img{"exfat", false, true}, img{"ntfs", true, false}}) {
        std::string path = kFixtures + "/" + i.name + ".img";
        auto ours = engine_deleted(path, i.ntfs, i.exfat);
        auto theirs = fls_deleted(path);
        // Compared in both directions, so that a failure names the path and the side that lacks
        // it.
        for (const auto& s : theirs) {
            if (s.rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;
            EXPECT_TRUE(ours.count(s)) << i.name << ": only fls lists " << s;
        }
        for (const auto& s : ours) EXPECT_TRUE(theirs.count(s)) << i.name << ": only the engines list " << s;
    }
}

namespace {
// A fixture image under another path, so the listings of the tests above
// (which count the fixture folder's images) stay as they are.
std::string linked_image(const std::string& dir, const std::string& name) {
    std::string link = dir + "/" + name;
    // Throws if the link already exists, so each image may be linked only once into a given
    // folder.
    std::filesystem::create_symlink(kFixtures + "/" + name, link);
    scan_pair().add_image(link.c_str());
    return link;
}
}  // namespace

// Images whose NTFS partition lost its last 474 KiB: the partition is listed
// with what is there, its deleted files are found with fls's names and read in
// full where their data exists; a file running past the end reads short,
// every byte it gives being its own.
TEST(EngineCutShort, PartitionIsListedAndScannedForWhatIsThere) {
    std::string dir = tmpdir();
    struct cut {
        const char* image;
        uint64_t start_sector;
    };
    // The first two hold the NTFS partition behind a partition table at sector 2048; the last is
    // the bare volume and starts at 0.
    for (const cut& c : {cut{"mbr_cut.img", 2048}, cut{"gpt_cut.img", 2048}, cut{"ntfs_cut.img", 0}}) {
        SCOPED_TRACE(c.image);
        auto& pr = scan_pair();
        const std::string img = linked_image(dir, c.image);
        engine_disk* d = pr.disk(img);
        ASSERT_NE(d, nullptr);
        auto parts = pr.parts(d);
        ASSERT_EQ(parts.size(), 2u);
        engine_part* p = parts[1];
        EXPECT_EQ(p->kind, ENGINE_KIND_NTFS);
        EXPECT_EQ(pr.td.part_letter(p), ENGINE_LETTER_PARTITION);
        EXPECT_EQ(p->start, c.start_sector * 512);
        // The expected length is what the image still holds after the start, not what the
        // partition table or boot sector claims.
        EXPECT_EQ(p->length, d->size - p->start);
        // The drive table letters it too, with the same extent.
        int lettered = 0;
        // Matched by label and size, since the drive letter is not known beforehand. The images of
        // earlier rounds remain in the shared pair and may match too, hence at least one.
        for (auto* v : pr.volumes())
            if (std::string(v->name) == "NTFSCUT" && v->size == p->length) ++lettered;
        EXPECT_GE(lettered, 1);

        part_context ctx{};
        ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0);
        const std::vector<ntfs_hit> hits = ntfs_records(ctx);
        std::set<std::string> ours;
        std::map<std::string, ntfs_hit> by_path;
        for (auto& h : hits) {
            // "./a" is stored as "a" for the comparison with fls and as "/a" on the next line for
            // the lookup by manifest path.
            ours.insert(h.path.substr(2));
            by_path[h.path.substr(1)] = h;
        }
        std::set<std::string> theirs;
        for (const auto& f : fls_deleted(img, c.start_sector))
            if (f.rfind("$OrphanFiles/OrphanFile-", 0) != 0) theirs.insert(f);
        EXPECT_EQ(ours, theirs);

        int rows = 0;
        for (const auto& row : read_manifest(kFixtures)) {
            // All three images carry the same cut partition, so they share one set of manifest
            // rows. Live files are left out because ntfs_hit holds only what the callback reports.
            if (row.image != "p_ntfs_cut.img" || row.state == "live") continue;
            ++rows;
            auto it = by_path.find(row.path);
            ASSERT_NE(it, by_path.end()) << row.path;
            const ntfs_hit& h = it->second;
            if (row.state == "deleted_dir") {
                EXPECT_EQ(h.mode & 0xF000, 0x4000u) << row.path;
                continue;
            }
            EXPECT_EQ(h.size, row.size) << row.path;
            std::string data;
            int64_t n = pr.td.read_by_ref(ctx.volume->word2, h.id, &ref_sink, h.size, &data);
            // The return value must equal the number of bytes that reached the sink, also when the
            // file is cut short.
            EXPECT_EQ(n, int64_t(data.size())) << row.path;
            if (row.state != "deleted_past_end") {
                EXPECT_EQ(md5(data), row.md5) << row.path;
                continue;
            }
            // Short: what the image holds of it, each block holding its own number.
            EXPECT_GT(data.size(), 0u);
            EXPECT_LT(data.size(), row.size);
            size_t wrong = 0;
            // The file is made of 8-byte numbers, each the index of its 4096-byte block: offset
            // 4088 must hold 0, and 8192 and 8200 must both hold 2. A tail shorter than 8 bytes is
            // not compared.
            for (size_t off = 0; off + 8 <= data.size(); off += 8) {
                uint64_t v;
                std::memcpy(&v, data.data() + off, 8);
                wrong += v != off / 4096;
            }
            EXPECT_EQ(wrong, 0u) << "bytes that are not the file's own";
        }
        // Guards against rows silently missing from the manifest; the deleted folder and the file
        // running past the end are counted too.
        EXPECT_EQ(rows, 5);
    }
    // Removes the links only; remove_all does not follow them into the fixture folder.
    std::filesystem::remove_all(dir);
}

// A dead main boot sector (zeroed, or overwritten with a fill) with its
// backup intact: the volume is listed with its kind and read through the
// backup, every file of the unbroken copy found as there, the source untouched.
TEST(EngineDeadBootSector, VolumeOpensThroughItsBackup) {
    std::string dir = tmpdir();
    struct dead {
        const char* image;
        const char* intact;
        int kind;
        bool exfat;
    };
    // Each broken image is paired with the intact one whose manifest rows and fls listing serve as
    // the expected result.
    for (const dead& c : {dead{"fat32_zeroboot.img", "fat32.img", ENGINE_KIND_FAT32, false},
                          dead{"fat32_badboot.img", "fat32.img", ENGINE_KIND_FAT32, false},
                          dead{"exfat_zeroboot.img", "exfat.img", ENGINE_KIND_EXFAT, true}}) {
        SCOPED_TRACE(c.image);
        auto& pr = scan_pair();
        const std::string img = linked_image(dir, c.image);
        engine_disk* d = pr.disk(img);
        ASSERT_NE(d, nullptr);
        char before[512];
        // Taken before the partitions are listed and opened, so a repair of the boot sector
        // written back to the image would show in the comparison at the end.
        ASSERT_EQ(d->read(d, before, 512, 0), 512);
        auto parts = pr.parts(d);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[1]->kind, c.kind);
        check_fat_like(d, parts[1], c.intact, c.exfat);
        std::set<std::string> theirs;
        for (const auto& f : fls_deleted(kFixtures + "/" + c.intact)) theirs.insert(f);
        // fls runs on the intact copy while the engine runs on the broken one, and the two sets
        // must be equal.
        EXPECT_EQ(engine_deleted(img, false, c.exfat), theirs);
        char after[512];
        ASSERT_EQ(d->read(d, after, 512, 0), 512);
        EXPECT_EQ(std::memcmp(before, after, 512), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(EngineDisks, AnImageReplacedAtItsPathIsReadAnewAndTheOldOneStaysReadable) {
    std::string dir = tmpdir();
    const std::string img = dir + "/swap.img";
    auto write = [&](char fill) {
        // Removing first makes the stream create a new file. Opening the existing one would
        // truncate it in place, and a reader still holding it would lose the old bytes.
        std::filesystem::remove(img);
        std::ofstream out(img, std::ios::binary);
        // Both versions are 64 KiB, so the replacement cannot be noticed by size alone.
        std::string bytes(64 * 1024, fill);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto first_byte = [](engine_disk* d) {
        char c = 0;
        // A failed read gives '?', which matches neither fill and so fails the comparison.
        return d->read(d, &c, 1, 0) == 1 ? c : '?';
    };
    auto& pr = scan_pair();
    write('A');
    pr.add_image(img.c_str());
    engine_disk* before = pr.disk(img);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(first_byte(before), 'A');
    // Listed again while nothing changed: the same object.
    EXPECT_EQ(pr.disk(img), before);
    // A new file at the same path (a new card in the same reader is alike).
    write('B');
    // Looking the path up again is enough to notice the new file; add_image is not called a second
    // time.
    engine_disk* after = pr.disk(img);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(first_byte(after), 'B');
    // Whoever still holds the old one reads what it always read.
    EXPECT_EQ(first_byte(before), 'A');
    std::filesystem::remove_all(dir);
}

// ---- Windows-made images -----------------------------------------------------

TEST(EngineRealData, Ntfs7UndelAllTwelveDeletedEntriesWithTheNamedStream) {
    std::string dir = tmpdir();
    ASSERT_EQ(std::system(("unzip -q -o " + kTestdata + "/ntfs/7-undel-ntfs.zip -d " + dir).c_str()), 0);
    std::string img = dir + "/7-undel-ntfs/7-ntfs-undel.dd";
    auto& pr = scan_pair();
    pr.add_image(img.c_str());
    auto* d = pr.disk(img);
    ASSERT_NE(d, nullptr);
    auto parts = pr.parts(d);
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[1]->kind, 34);
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, parts[1], &ctx), 0);
    const std::vector<ntfs_hit> hits = ntfs_records(ctx);
    std::map<std::string, ntfs_hit> by_path;
    // emplace refuses a key that is already there, so a record reported twice under one path fails
    // here, where plain indexing would hide it.
    for (auto& h : hits) EXPECT_TRUE(by_path.emplace(h.path, h).second) << "reported twice: " << h.path;
    // A null md5 marks a folder. Record 32 appears twice because a file and its named stream share
    // one record and differ only in the path.
    struct row {
        uint32_t mft;
        const char* path;
        uint64_t size;
        const char* md5;
    };
    const row rows[] = {
        {37, "./res1.dat", 101,  // the README says 1019; the record and its MD5 are of 101 bytes
         "9036637712b491904cd0bfbdbe648453"},
        {31, "./sing1.dat", 780, "59b20779f69ff9f0ac5fcd2c38835a79"},
        {32, "./mult1.dat", 3801, "ffd27bd782bdce67750b6b9ee069d2ef"},
        {32, "./mult1.dat:ADS", 1234, "ba1b9eedb1c091ddca253d35dde8f616"},
        {29, "./frag1.dat", 1584, "7a3bc5b763bef201202108f4ba128149"},
        {30, "./frag2.dat", 3873, "0e80ab84ef0087e60dfc67b88a1cf13e"},
        {33, "./dir1", 0, nullptr},
        {36, "./dir1/mult2.dat", 1715, "59cf0e9cd107bc1e75afb7374f6e05bb"},
        {34, "./dir1/dir2", 0, nullptr},
        {35, "./dir1/dir2/frag3.dat", 2027, "21121699487f3fbbdb9a4b3391b6d3e0"},
        // dir3's record was reused by res1.dat: its name is gone from the MFT
        // (only the $LogFile keeps it), so sing2.dat is an orphan.
        {38, "$OrphanFiles/sing2.dat", 1005, "c229626f6a71b167ad7e50c4f2fccdb1"},
    };
    // With the count equal and each listed path found below, no unexpected entry can go unnoticed.
    EXPECT_EQ(by_path.size(), std::size(rows));
    for (const auto& r : rows) {
        auto it = by_path.find(r.path);
        ASSERT_NE(it, by_path.end()) << r.path;
        EXPECT_EQ(it->second.id, r.mft) << r.path;
        if (!r.md5) {
            EXPECT_EQ(it->second.mode & 0xF000, 0x4000u) << r.path;
            continue;
        }
        EXPECT_EQ(it->second.size, r.size) << r.path;
        // Read as recovery reads it: by the found name, and for plain files
        // also by reference.
        const std::string path = r.path;
        // "./dir1/dir2/frag3.dat" gives "frag3.dat", and "./mult1.dat:ADS" keeps its stream
        // suffix, which is how read_named chooses the stream.
        const std::string name = path.substr(path.rfind('/') + 1);
        std::string data;
        EXPECT_EQ(read_named(d, parts[1], &ctx, r.mft, name, r.size, data), 0) << r.path;
        EXPECT_EQ(md5(data), r.md5) << r.path;
        // A reference carries only a record number and cannot say which stream is meant, so named
        // streams are left out.
        if (name.find(':') == std::string::npos) {
            EXPECT_EQ(md5(read_ref(pr, &ctx, r.mft, r.size)), r.md5) << r.path;
        }
    }
    // A stream the record does not have, and a name that is not the record's.
    std::string none;
    // Record 32 exists and has both a file and a stream, so the -1 must come from checking the
    // name. The empty string afterwards shows that no data was delivered before the refusal.
    EXPECT_EQ(read_named(d, parts[1], &ctx, 32, "mult1.dat:nope", 100, none), -1);
    EXPECT_EQ(read_named(d, parts[1], &ctx, 32, "other.dat", 100, none), -1);
    EXPECT_EQ(none, "");
    std::system(("rm -rf " + dir).c_str());
}

TEST(EngineRealData, WinExfat7DeletedFileAndFolders) {
    std::string dir = tmpdir();
    std::string img = dir + "/win_exfat_7.raw";
    ASSERT_EQ(std::system(("gzip -dc " + kTestdata + "/exfat/win_exfat_7.raw.gz > " + img).c_str()), 0);
    auto& pr = scan_pair();
    pr.add_image(img.c_str());
    auto* d = pr.disk(img);
    ASSERT_NE(d, nullptr);
    auto parts = pr.parts(d);
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[1]->kind, 5);
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, parts[1], &ctx), 0);
    std::map<std::string, found> all;
    std::vector<uint32_t> stack;
    walk(d, parts[1], &ctx, ctx.root_id, "", true, all, stack);
    // Presence is asserted first, because indexing the map would insert a default entry for a
    // missing path.
    ASSERT_TRUE(all.count("/тест.txt"));
    EXPECT_FALSE(all["/тест.txt"].deleted);
    for (const char* p : {"/Новый текстовый документ.txt", "/1", "/1/2", "/1/3"}) {
        ASSERT_TRUE(all.count(p)) << p;
        EXPECT_TRUE(all[p].deleted) << p;
    }
    // Type is checked apart from the deleted flag: a deleted folder must still be reported as a
    // folder.
    for (const char* p : {"/1", "/1/2", "/1/3"}) EXPECT_EQ(all[p].mode & 0xF000, 0x4000u) << p;
    std::system(("rm -rf " + dir).c_str());
}

// A deleted FAT folder keeps only its first cluster of entries reachable (its
// chain is zeroed): the entries past it are TSK's $OrphanFiles. With 512-byte
// clusters a folder of 20 files already spans two. Every deleted file, orphan
// or not, is listed with its own size and time and read back byte for byte.
TEST(EngineFatOrphans, FilesOfADeletedFolderPastItsFirstCluster) {
    const std::string dir = tmpdir();
    const std::string img = dir + "/orphans.img";
    const std::string src = dir + "/src";
    std::filesystem::create_directories(src + "/old/sub");
    std::map<std::string, std::string> by_md5;  // md5 -> name, every content distinct
    // The bytes depend on position, name length and size: byte 0 of "old/f0.log" with 900 bytes is
    // (70 + 900) % 251 = 217. The sizes used below all differ, so no two files share an MD5.
    auto put = [&](const std::string& rel, size_t size) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = char((i * 131 + rel.size() * 7 + size) % 251);
        std::ofstream(src + "/" + rel, std::ios::binary) << data;
        by_md5[md5(data)] = rel;
    };
    // A 512-byte cluster holds 16 entries of 32 bytes, and "." and ".." take two of them, so at
    // most 14 files fit in the first cluster and the rest lie past it.
    for (int i = 0; i < 20; ++i) put("old/f" + std::to_string(i) + ".log", 900 + 97 * size_t(i));
    // These names have 24 characters and take two long-name entries and a short one each, so an
    // entry set of several parts is covered as well.
    for (int i = 0; i < 3; ++i) put("old/A long name number " + std::to_string(i) + ".txt", 1500 + size_t(i));
    for (int i = 0; i < 3; ++i) put("old/sub/s" + std::to_string(i) + ".bin", 2600 + size_t(i));
    // 40960 blocks of 1024 bytes at one sector per cluster give roughly 80000 clusters, above the
    // 65525 that FAT32 needs. The tree is copied in and then deleted, which leaves the data in
    // place but frees the chains.
    ASSERT_EQ(std::system(("mkfs.fat -F 32 -s 1 -C " + img + " 40960 >/dev/null && cd " + src +
                           " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img +
                           " old ::/ && MTOOLS_SKIP_CHECK=1 mdeltree -i " + img + " ::/old")
                              .c_str()),
              0);
    auto& pr = scan_pair();
    pr.add_image(img.c_str());
    engine_disk* d = pr.disk(img);
    ASSERT_NE(d, nullptr);
    engine_part* p = pr.parts(d)[1];
    part_context ctx{};
    ASSERT_EQ(pr.td.open_part(d, p, &ctx), 0);
    std::map<std::string, found> all;
    std::vector<uint32_t> stack;
    walk(d, p, &ctx, ctx.root_id, "", false, all, stack);
    std::set<std::string> seen;
    int orphans = 0;
    for (const auto& [path, f] : all) {
        // Only deleted files are read; folders have no content to match.
        if (!f.deleted || (f.mode & 0xF000) == 0x4000) continue;
        orphans += path.rfind("/$OrphanFiles/", 0) == 0;
        const std::string data = read_entry(d, p, &ctx, f.id, f.size);
        EXPECT_EQ(data.size(), f.size) << path;
        // Files are recognised by content, since deletion costs a short name its first character
        // and orphans lose their folder path.
        auto it = by_md5.find(md5(data));
        ASSERT_TRUE(it != by_md5.end()) << path << " reads bytes of no file (" << f.size << " bytes listed)";
        EXPECT_GT(f.mtime, 0) << path;
        seen.insert(it->second);
    }
    // Checks the premise of the test: without orphans the loop could pass and prove nothing about
    // entries past the first cluster.
    EXPECT_GT(orphans, 0) << "the fixture no longer makes orphans";
    // Both hold names once, so equal sizes mean that each file written was found, including those
    // in the nested folder.
    EXPECT_EQ(seen.size(), by_md5.size());
    std::filesystem::remove_all(dir);
}
