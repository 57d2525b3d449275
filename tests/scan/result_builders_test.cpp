// The result builders file entries in "main" under their state folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/builders/journal_entries.h"
#include "main/builders/ntfs_entries.h"
#include "main/builders/result_builders.h"
#include "main/scan/journal_deletions.h"
#include "main/scan/scan_state.h"
#include "main/store/catalogues.h"
#include "main/store/translation_hook.h"

namespace {

// Drives the result builders as the scan engine would, with hand-made NTFS, FAT, carved and
// journal entries, then reads the catalogues to see where each was filed. The fixture binds the
// builders to a fresh scan state and empties both catalogues, since these outlive a test. Paths go
// in through small helpers that fill the engine's structs, and come out as folder counts or as
// file rows decoded from a handle. A translation hook that returns the key itself keeps folder
// names independent of any language.
std::u16string key_text(std::string_view key) { return std::u16string(key.begin(), key.end()); }

class ResultBuilders : public ::testing::Test {
protected:
    // The scan the builders answer to, fresh for each test.
    scan_state scan_;
    void SetUp() override {
        set_translate_hook(&key_text);
        main_catalogue().reset();
        sub_catalogue().reset();
        auto part = std::make_shared<part_t>();
        part->root_path = u"C:\\";
        part->disk_index = 1;
        part->index = 2;
        scan_.set_current_part(part);
        bind_builders(scan_);
    }
    // scan_ is destroyed after TearDown, so the builders are unbound from it here, while it still
    // exists.
    void TearDown() override {
        unbind_builders(scan_);
        set_translate_hook(nullptr);
    }
    // Gives -1 for a folder that is not in the tree and 0 for one that is there but empty. The
    // count takes in files of all levels below, unlike file_count, which is the folder's own
    // files.
    static int32_t count_at(const std::u16string& path) {
        auto info = main_catalogue().info(main_catalogue().find_node(path));
        return info ? info->count : -1;
    }
    static void ntfs(const std::u16string& path, uint32_t mode = ENGINE_MODE_FILE) {
        // The entry's name is a mutable pointer, so it gets a copy of the path, which lives until
        // the call returns.
        std::u16string text = path;
        engine_entry e{};
        e.name = text.data();
        e.mode = mode;
        e.size = 10;
        e.id = 40;
        e.times[1] = 1000;
        on_ntfs_entry(&e);
    }
    static void fat(const std::u16string& dir, std::u16string name, uint8_t flags = ENGINE_FLAG_DELETED,
                    uint32_t mode = ENGINE_MODE_FILE) {
        // The zeroed context ends the folder path for us, as only the characters are copied, two
        // bytes each; dir must leave room for that zero.
        part_context ctx{};
        std::memcpy(ctx.folder_path, dir.data(), dir.size() * 2);
        engine_entry e{};
        e.name = name.data();
        e.mode = mode;
        e.flags = flags;
        e.size = 5;
        on_fat_entry(&e, &ctx);
    }
};

const std::u16string deleted = u"//2. NAT_DDELETED";
const std::u16string recycle = u"//6. NAT_DRECYCLE";

TEST_F(ResultBuilders, NtfsEntriesByPath) {
    struct ntfs_case {
        const char* what;
        std::u16string entry;
        std::u16string folder;
    };
    const ntfs_case cases[] = {
        {"a file below folders", u"./Users/x/a.txt", deleted + u"/Users/x"},
        {"a file in the root", u"./a.txt", deleted + u"/"},
        {"a folder not rooted goes to its letter bucket", u"docs/b.txt", u"//3. NAT_DONPATH/A-F/docs"},
        {"a digit bucket", u"7z/c.txt", u"//3. NAT_DONPATH/0-9/7z"},
        {"other first characters", u"$OrphanFiles/d.txt", u"//3. NAT_DONPATH/NAT_DNOTPAHOT/$OrphanFiles"},
        {"recycle-bin entries", u"./$Recycle.Bin/S-1-5-21-7/$R1.txt", recycle + u"/S-1-5-21-7"},
    };
    for (const auto& c : cases) {
        // Cases may share a folder, so each is measured against the count before it; max turns the
        // -1 of a folder not yet made into 0. The file in the root, for example, finds 1 already
        // counted from the case before and makes it 2.
        const int32_t before = count_at(c.folder);
        ntfs(c.entry);
        EXPECT_EQ(count_at(c.folder), std::max(before, 0) + 1) << c.what;
    }
    // The recycle-bin entry's second copy sits directly under its state folder,
    // in "main" only.
    EXPECT_EQ(count_at(recycle + u"/"), 2);
    // Six entries were filed, and the second recycle-bin copy makes seven in "main".
    EXPECT_EQ(main_catalogue().file_count(), 7);
    EXPECT_EQ(sub_catalogue().file_count(), 6);
}

TEST_F(ResultBuilders, NtfsRawPathAndName) {
    ntfs(u"./Users/x/a.txt");
    auto node = main_catalogue().find_node(deleted + u"/Users/x");
    // The node pointer is used only while this lock is held; what is carried past the unlock is
    // the file's handle.
    auto lock = main_catalogue().read_lock();
    const tree_node* n = main_catalogue().resolve(node);
    ASSERT_NE(n, nullptr);
    file_node r;
    uint32_t handle = 0;
    // Returning false ends the walk at the first file, the only one in this folder.
    main_catalogue().for_each_file(*n, [&](uint32_t h) {
        handle = h;
        return false;
    });
    lock.unlock();
    ASSERT_TRUE(file_node_from_blob(handle, r));
    EXPECT_EQ(r.name, u"a.txt");
    EXPECT_EQ(r.raw_path, u"C:/Users/x");
    EXPECT_EQ(r.from, 2);
    EXPECT_EQ(r.disk, 1);
    EXPECT_EQ(r.part, 2);
    // The entry's times[1] is 1000 seconds, which is 16 minutes and 40 seconds after the epoch.
    EXPECT_EQ(r.date, "1970-01-01 00:16:40");
}

TEST_F(ResultBuilders, NtfsFolderRecordsAreFoldersAndStreamsFiles) {
    // A deleted folder's own record is never a file: the folder is made, even
    // when nothing is left in it, and its files sit inside it.
    ntfs(u"./dir1", ENGINE_MODE_DIR);
    ntfs(u"./dir1/dir2", ENGINE_MODE_DIR);
    ntfs(u"./dir1/dir2/frag3.dat");
    ntfs(u"./dir1/empty", ENGINE_MODE_DIR);
    ntfs(u"$OrphanFiles/lost", ENGINE_MODE_DIR);
    ntfs(u"./mult1.dat:ADS");
    // The two files are frag3.dat and the stream; the four folder records add nothing to either
    // catalogue.
    EXPECT_EQ(main_catalogue().file_count(), 2);
    EXPECT_EQ(sub_catalogue().file_count(), 2);
    // This 2 is the stream in the root plus frag3.dat two levels down, whereas the root's own
    // file_count below is 1.
    EXPECT_EQ(count_at(deleted + u"/"), 2);
    EXPECT_EQ(count_at(deleted + u"/dir1"), 1);
    EXPECT_EQ(count_at(deleted + u"/dir1/dir2"), 1);
    // 0 and not -1: the folder exists although no file was ever put in it.
    EXPECT_EQ(count_at(deleted + u"/dir1/empty"), 0);
    EXPECT_EQ(count_at(u"//3. NAT_DONPATH/NAT_DNOTPAHOT/$OrphanFiles/lost"), 0);
    auto root = main_catalogue().info(main_catalogue().find_node(deleted + u"/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->file_count, 1u);  // the stream; no record named dir1
    // Folders sit where files of the same folder sit: no empty-named level.
    std::vector<std::u16string> below;
    for (uint32_t child : main_catalogue().children_of(main_catalogue().find_node(deleted)))
        below.push_back(main_catalogue().info(child)->name);
    EXPECT_EQ(below, std::vector<std::u16string>{u"dir1"});

    // The stream keeps its whole name and is typed by the stream's name.
    file_node r;
    uint32_t handle = 0;
    const uint32_t node = main_catalogue().find_node(deleted + u"/");
    {
        auto lock = main_catalogue().read_lock();
        main_catalogue().for_each_file(*main_catalogue().resolve(node), [&](uint32_t h) {
            handle = h;
            return false;
        });
    }
    ASSERT_TRUE(file_node_from_blob(handle, r));
    EXPECT_EQ(r.name, u"mult1.dat:ADS");
    // "ADS" has no dot and so no extension; taking the part before the colon would have given
    // "dat".
    EXPECT_EQ(r.ext, u"");
    EXPECT_EQ(r.inode, 40u);
}

// Only deleted files are filed: the live file and the folder record leave the total at 2. The root
// counts both, because DIR/SUB lies below it.
TEST_F(ResultBuilders, FatEntriesAndThePathFilter) {
    fat(u"/", u"a.txt");
    fat(u"/DIR/SUB", u"b.txt");
    fat(u"/DIR", u"live.txt", 0);
    fat(u"/DIR", u"folder", ENGINE_FLAG_DELETED, ENGINE_MODE_DIR);
    EXPECT_EQ(count_at(deleted + u"/"), 2);
    EXPECT_EQ(count_at(deleted + u"/DIR/SUB"), 1);
    EXPECT_EQ(main_catalogue().file_count(), 2);

    // The filter is written with backslashes while FAT paths use slashes, so a match needs both
    // brought to one form. The total rises by one for the two entries: the filter does not take in
    // a folder and its subfolder alike.
    store_path_filter(u"\\Users\\x\\Desktop\\");
    fat(u"/Users/x/Desktop", u"c.txt");
    fat(u"/Users/x/Desktop/in", u"d.txt");
    EXPECT_EQ(main_catalogue().file_count(), 3);

    // A pattern found nowhere in "/anything" drops the entry, and the total stays at 3.
    store_path_filter(u"*wechat*");
    fat(u"/anything", u"e.txt");
    EXPECT_EQ(main_catalogue().file_count(), 3);
}

TEST_F(ResultBuilders, StopAndClearedCallbacksAddNothing) {
    scan_.clear_callbacks();
    fat(u"/", u"a.txt");
    // The callbacks are set again so that the next entries are turned away by the stop and not by
    // the cleared callbacks.
    scan_.set_callbacks(nullptr);
    scan_.stop = true;
    // Nothing here ever clears the pause, so a builder that waited on it without looking at stop
    // would hang the test.
    scan_.pause = true;  // a stop ends the pause wait at once
    fat(u"/", u"b.txt");
    ntfs(u"./c.txt");
    EXPECT_EQ(main_catalogue().file_count(), 0);
}

TEST_F(ResultBuilders, PauseHoldsAnEntryUntilResume) {
    scan_.pause = true;
    // The entry is sent from a second thread because the builder blocks its caller while the scan
    // is paused.
    std::thread engine([] { fat(u"/", u"held.txt"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    // An EXPECT, not an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the program.
    EXPECT_EQ(main_catalogue().file_count(), 0);
    scan_.pause = false;
    // The join comes before the count, so the held entry has been filed by then.
    engine.join();
    EXPECT_EQ(main_catalogue().file_count(), 1);
}

// One deep-scan hit as the carver hands it over: a head and one run.
void raw_hit(const char* text, const char* ext, uint64_t offset, uint32_t time = 0) {
    engine_run head{};
    engine_run run{};
    run.first = offset;
    // last is inclusive: offset to offset + 99 is 100 bytes, the size given to the hit.
    run.last = offset + 99;
    run.used = 1;
    // Head and run form a ring, so a walk along next is over when it is back at the head.
    head.next = head.prev = &run;
    run.next = run.prev = &head;
    engine_raw_hit hit{};
    std::snprintf(hit.name, sizeof hit.name, "%s", text);
    hit.runs = &head;
    hit.time = time;
    hit.size = 100;
    hit.ext = ext;
    on_raw_entry(&hit);
}

TEST_F(ResultBuilders, RawHitsUnderTheNoNameFolderByKind) {
    struct row {
        const char* text;
        const char* ext;
        uint32_t time;
        std::u16string name;
        std::string date;
    };
    const row rows[] = {
        {"f2048.jpg", "jpg", 0, u"jpg_2048.jpg", "/"},
        {"dir/x7.jpg", "jpg", 86400, u"jpg_7.jpg", "1970-01-02 00:00:00"},
        {"dir/", "pdf", 0, u"pdf_", "/"},  // an empty last component
    };
    // The name is built from the last path component without its first character, after the kind:
    // "dir/x7.jpg" gives "jpg_" + "7.jpg". With nothing after the slash, only "pdf_" is left.
    for (const row& r : rows) raw_hit(r.text, r.ext, 4096, r.time);
    const std::u16string state = u"//5. NAT_DNONAME/";
    EXPECT_EQ(count_at(state + u"jpg"), 2);
    EXPECT_EQ(count_at(state + u"pdf"), 1);
    std::vector<file_node> found;
    for (const char16_t* kind : {u"jpg", u"pdf"}) {
        auto lock = main_catalogue().read_lock();
        const tree_node* n = main_catalogue().resolve(main_catalogue().find_node(state + kind));
        ASSERT_NE(n, nullptr);
        main_catalogue().for_each_file(*n, [&](uint32_t h) {
            file_node f;
            if (file_node_from_blob(h, f)) found.push_back(f);
            return true;
        });
    }
    ASSERT_EQ(found.size(), 3u);
    for (const row& r : rows) {
        // Rows are looked up by name, so the test does not depend on the order in which the
        // catalogue walks its files.
        auto it = std::find_if(found.begin(), found.end(), [&](const file_node& f) { return f.name == r.name; });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->date, r.date);
        EXPECT_EQ(it->from, 3);
        // A carved file comes with no record number, and all ones marks that; its place is the
        // first byte of its run, checked next.
        EXPECT_EQ(it->inode, ~uint64_t{0});
        EXPECT_EQ(it->img_offset, 4096u);
        EXPECT_EQ(it->raw_path, u"C:");
        EXPECT_EQ(it->aux_text, state);
        EXPECT_EQ((std::pair{it->disk, it->part}), (std::pair{1, 2}));
    }
}

TEST_F(ResultBuilders, RawHitsAfterAStopAddNothing) {
    scan_.clear_callbacks();
    raw_hit("f1.png", "png", 0);
    // As with the other builders, the two reasons to drop a hit are tried one at a time.
    scan_.set_callbacks(nullptr);
    scan_.stop = true;
    raw_hit("f2.png", "png", 0);
    EXPECT_EQ(main_catalogue().file_count(), 0);
}

// Slot 16 of a fake engine: reference 5 is /Users/x, 6 is "./.", others unknown.
engine_object users_x{nullptr, nullptr, const_cast<char16_t*>(u"./Users/x")};
// The const_cast only suits the struct's mutable pointer; writing through it to a literal would be
// undefined.
engine_object volume_root{nullptr, nullptr, const_cast<char16_t*>(u"./.")};
engine_object* fake_folder_path(void*, uint64_t ref) { return ref == 5 ? &users_x : ref == 6 ? &volume_root : nullptr; }

TEST_F(ResultBuilders, JournalResultsUnderTheRecentFolder) {
    td_func_tbl_t td{};
    td.folder_path = &fake_folder_path;
    int volume = 0;
    const journal_target target{3, 4, u"D:\\"};
    struct journal_case {
        const char* what;
        const char* parent_ref;
        std::u16string name;
        std::u16string folder;
    };
    const std::u16string recent = u"//1. NAT_DDRECENT";
    const journal_case cases[] = {
        {"a resolved parent", "5", u"a.txt", recent + u"/Users/x"},
        {"the volume root", "6", u"b.txt", recent + u"/"},
        {"an unknown parent", "99", u"c.txt", recent + u"/"},
        {"a name holding inode", "5", u"inode_12", recent + u"/Users/x"},
    };
    for (const auto& c : cases) {
        const int32_t before = std::max(count_at(c.folder), 0);
        // The sixth field is the size as text. "abc" is no number, yet the row must still be
        // filed.
        on_journal_entry(NTFS_USN{c.name, "2024-01-02 03:04:05.678", "", "77", c.parent_ref, "abc", ""}, td, &volume,
                         target);
        EXPECT_EQ(count_at(c.folder), before + 1) << c.what;
    }
    store_path_filter(u"/Users/x/");
    on_journal_entry(NTFS_USN{u"kept.txt", "", "", "1", "5", "1", ""}, td, &volume, target);
    on_journal_entry(NTFS_USN{u"dropped.txt", "", "", "1", "6", "1", ""}, td, &volume, target);
    // Four rows from the table and kept.txt make five; dropped.txt has the volume root as its
    // parent, outside the filter.
    EXPECT_EQ(main_catalogue().file_count(), 5);
}

TEST_F(ResultBuilders, JournalFoldersAreFoldersAndGoneRecordsReadNothing) {
    td_func_tbl_t td{};
    td.folder_path = &fake_folder_path;
    int volume = 0;
    const journal_target target{3, 4, u"D:\\"};
    const std::u16string recent = u"//1. NAT_DDRECENT";
    // A deleted folder of the journal is made in the tree and counts as no file.
    on_journal_entry(NTFS_USN{u"old", "t", "7", "41", "5", "0", journal_folder_kind}, td, &volume, target);
    EXPECT_EQ(main_catalogue().file_count(), 0);
    // 0 shows that the folder was made; -1 would mean it is missing.
    EXPECT_EQ(count_at(recent + u"/Users/x/old"), 0);
    // A file whose record holds another file now: its row reads no record.
    on_journal_entry(NTFS_USN{u"gone.txt", "t", "7", "", "5", "300", ""}, td, &volume, target);
    EXPECT_EQ(main_catalogue().file_count(), 1);
    auto lock = main_catalogue().read_lock();
    const tree_node* n = main_catalogue().resolve(main_catalogue().find_node(recent + u"/Users/x"));
    ASSERT_NE(n, nullptr);
    uint32_t handle = 0;
    main_catalogue().for_each_file(*n, [&](uint32_t h) {
        handle = h;
        return false;
    });
    lock.unlock();
    file_node r;
    ASSERT_TRUE(file_node_from_blob(handle, r));
    EXPECT_EQ(r.name, u"gone.txt");
    // The size comes from the journal row's own text, so it is known even without a record to
    // read.
    EXPECT_EQ(r.size, 300u);
    EXPECT_EQ(r.inode, journal_no_record);
}

TEST(EntryTimeText, Bounds) {
    // The clock is read once for all bounds. Times up to about an hour ahead are shown: 3500
    // seconds passes and 3700 does not, each 100 seconds from the hour, so a slow run does not tip
    // them.
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    EXPECT_EQ(entry_time_text(0), "/");
    EXPECT_EQ(entry_time_text(-5), "/");
    EXPECT_EQ(entry_time_text(now + 3700), "/");
    EXPECT_NE(entry_time_text(now + 3500), "/");
    EXPECT_EQ(entry_time_text(86400), "1970-01-02 00:00:00");
    // A FAT file written a minute ago at UTC+14 holds a wall clock 14 hours ahead.
    const struct {
        int32_t seconds;
        bool shown;
    } wall_clock[] = {{0, false}, {-5, false}, {now + 14 * 3600 - 60, true}, {now + 16 * 3600, false}};
    // The second argument marks a wall-clock time, for which 14 hours ahead is still shown and 16
    // is not; zero and negative times stay "/" either way.
    for (const auto& c : wall_clock) EXPECT_EQ(entry_time_text(c.seconds, true) != "/", c.shown) << c.seconds;
    EXPECT_EQ(entry_time_text(86400, true), "1970-01-02 00:00:00");
}

}  // namespace
