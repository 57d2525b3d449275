/*
 * Exercises file_tree from outside: folders made from slash paths, files filed in them by handle,
 * the rows a viewer sees as folders open and close, and use from several threads. A test builds a
 * trees value, changes it through calls such as make_path, add or toggle, and reads the result
 * back by handle or by row number. The two trees share one arena for the file records, so a handle
 * listed in one tree can depend on a record added through the other. A plain recursive walk over
 * children_of is the reference for the stored row counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "main/store/file_tree.h"

namespace {

using namespace std::chrono_literals;

struct trees {
    // Declared first because members are built in order and destroyed in reverse: the arena exists
    // before the trees take it and outlives them.
    blob_arena arena;
    file_tree main{"main", arena};
    file_tree sub{"sub", arena};
};

// Goes from path to handle to a node_info returned by value, so call it again after a change to
// see new counts.
std::optional<node_info> at(const file_tree& t, std::u16string_view path) { return t.info(t.find_node(path)); }

TEST(FileTree, FreshCatalogueAndStateFolders) {
    trees t;
    EXPECT_EQ(t.main.row_count(), 1);
    EXPECT_EQ(t.main.node_at(0), t.main.root_handle());
    EXPECT_EQ(t.main.info(t.main.root_handle())->name, u"root");
    // The root starts open, so the six folders show at once: 1 + 6 = 7 rows. Folders are not
    // files, so file_count stays 0.
    for (char16_t c = u'1'; c <= u'6'; ++c) t.main.make_path(std::u16string(u"//") + c + u". State/");
    EXPECT_EQ(t.main.row_count(), 7);
    EXPECT_EQ(t.main.file_count(), 0);
}

TEST(FileTree, FilingCountsEveryFolderOnThePath) {
    trees t;
    t.main.add_blob(u"//2. X/a/b/", 11);
    // Only the first pair is spelled out; the other two take its type. One filing must raise count
    // at levels 1, 2 and 3, not just in the last folder.
    for (auto [path, level] : {std::pair{u"2. X", 1}, {u"2. X/a", 2}, {u"2. X/a/b", 3}}) {
        auto i = at(t.main, path);
        ASSERT_TRUE(i) << level;
        EXPECT_EQ(i->level, level);
        EXPECT_EQ(i->count, 1);
    }
    EXPECT_EQ(t.main.file_count(), 1);
    t.main.add_blob(u"//2. X/a/b/", 12);
    t.main.add_blob(u"2. X/a/b", 13);  // same folder without the slashes
    // Files 11, 12 and 13 all lie below "2. X", so its count is 3, but an existing path is reused,
    // so it still has one child.
    EXPECT_EQ(at(t.main, u"2. X")->count, 3);
    EXPECT_EQ(at(t.main, u"2. X/a/b")->count, 3);
    EXPECT_EQ(at(t.main, u"2. X")->child_count, 1u);
    EXPECT_EQ(t.main.files_of(t.main.find_node(u"2. X/a/b"), 0, 10), (std::vector<uint32_t>{11, 12, 13}));
    // The numbers are a start and a length: from 11, 12, 13, start 1 and length 1 give just 12.
    EXPECT_EQ(t.main.files_of(t.main.find_node(u"2. X/a/b"), 1, 1), (std::vector<uint32_t>{12}));
}

TEST(FileTree, FindNodeForms) {
    trees t;
    t.main.make_path(u"//2. X/a/");
    EXPECT_EQ(t.main.find_node(u"/"), t.main.root_handle());
    // Zero means no such folder. Without this check the next one would also pass if both lookups
    // failed, since 0 equals 0.
    EXPECT_NE(t.main.find_node(u"//2. X/a/"), 0u);
    EXPECT_EQ(t.main.find_node(u"//2. X/a/"), t.main.find_node(u"2. X/a"));
    EXPECT_EQ(t.main.find_node(u"//9. Y/a/"), 0u);
    EXPECT_EQ(t.main.find_node(u"//2. x/a/"), 0u);  // case-sensitive
    // "a" exists but "b" does not, and the lookup gives 0 rather than the nearest folder above.
    EXPECT_EQ(t.main.find_node(u"//2. X/a/b"), 0u);
    // "/" files into a child with an empty name, though it finds the root.
    t.main.add_blob(u"/", 5);
    // The empty path leads to that child, whereas "/" gives the root.
    auto empty = at(t.main, u"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, u"");
    EXPECT_EQ(empty->file_count, 1u);
}

TEST(FileTree, VisibleCountsFollowExpandAndCollapse) {
    trees t;
    t.main.make_path(u"//2. X/");
    uint32_t x = t.main.find_node(u"2. X");
    t.main.make_path(u"//2. X/a/");
    // X starts closed, so its new child adds nothing to visible, and the rows are the root and X.
    EXPECT_EQ(t.main.info(x)->visible, 0);
    EXPECT_EQ(t.main.row_count(), 2);
    t.main.toggle(x);
    t.main.make_path(u"//2. X/b/");
    t.main.make_path(u"//2. X/c/");
    // a was made while X was closed, b and c while it was open. All three count now: 3 below X,
    // and 2 + 3 = 5 rows.
    EXPECT_EQ(t.main.info(x)->visible, 3);
    EXPECT_EQ(t.main.row_count(), 5);
    t.main.toggle(x);
    EXPECT_EQ(t.main.row_count(), 2);

    t.main.make_path(u"//2. X/b/1/");
    t.main.make_path(u"//2. X/b/2/");
    t.main.toggle(t.main.find_node(u"2. X/b"));  // under a collapsed X: no rows show
    EXPECT_EQ(t.main.row_count(), 2);
    t.main.toggle(x);
    // b was opened while X was closed and kept that state. Its 2 children join a, b and c, so X
    // has 5 rows below it and the tree 2 + 5 = 7.
    EXPECT_EQ(t.main.info(x)->visible, 5);
    EXPECT_EQ(t.main.row_count(), 7);
    t.main.toggle(x);
    EXPECT_EQ(t.main.info(x)->visible, 0);
    EXPECT_EQ(t.main.row_count(), 2);
    t.main.toggle(t.main.root_handle());
    EXPECT_EQ(t.main.row_count(), 1);
    // With the root closed the only row is 0, so row 1 is past the end and yields handle 0.
    EXPECT_EQ(t.main.node_at(1), 0u);
}

// The rows as the tree view shows them, walked the simple way.
void oracle_rows(const file_tree& t, uint32_t node, bool shown, std::vector<uint32_t>& rows) {
    auto i = t.info(node);
    if (shown) rows.push_back(node);
    // A closed node is still a row itself; only what lies below it is hidden. Once shown is false
    // it stays false all the way down, so an open folder inside a closed one adds no rows.
    for (uint32_t c : t.children_of(node)) oracle_rows(t, c, shown && i->expanded, rows);
}

// Checks the stored visible count of every expanded node against its rows.
int32_t check_visible(const file_tree& t, uint32_t node) {
    auto i = t.info(node);
    int32_t rows = 0;
    // The children are visited before the closed check, so folders inside a closed one are tested
    // too. An open child brings itself and its own rows: a and c closed and b open on two children
    // give 1 + (1 + 2) + 1 = 5.
    for (uint32_t c : t.children_of(node)) rows += 1 + check_visible(t, c);
    // A closed node must store 0 and passes 0 to its parent, whatever its open descendants store
    // for themselves.
    if (!i->expanded) {
        EXPECT_EQ(i->visible, 0);
        return 0;
    }
    EXPECT_EQ(i->visible, rows);
    return rows;
}

TEST(FileTree, RandomAddsAndTogglesAgreeWithAPlainWalk) {
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 30; ++round) {
        trees t;
        std::vector<uint32_t> known;
        for (int op = 0; op < 120; ++op) {
            // About two steps in three add and the rest toggle. The first step has to add, since
            // the remainder by known.size() is undefined for an empty list.
            if (rng() % 3 != 0 || known.empty()) {
                std::u16string path = u"//";
                // One to four levels out of four letters keep the paths few, so they repeat and
                // many steps land in folders that already exist.
                int depth = 1 + static_cast<int>(rng() % 4);
                for (int d = 0; d < depth; ++d)
                    path += std::u16string(1, static_cast<char16_t>(u'a' + rng() % 4)) + u"/";
                if (rng() % 2) {
                    t.main.add_blob(path, 1);
                } else {
                    t.main.make_path(path);
                }
                known.push_back(t.main.find_node(path));
            } else {
                t.main.toggle(known[rng() % known.size()]);
            }
            // Stepping from the cursor after a change must not give stale rows.
            std::vector<uint32_t> rows;
            oracle_rows(t.main, t.main.root_handle(), true, rows);
            // The root is in rows whatever its state, so the remainder has a nonzero divisor.
            // Reading r and then r + 1 tests a single step forward from a freshly placed position.
            auto r = static_cast<int32_t>(rng() % rows.size());
            EXPECT_EQ(t.main.node_at(r), rows[static_cast<std::size_t>(r)]);
            if (r + 1 < static_cast<int32_t>(rows.size())) {
                EXPECT_EQ(t.main.node_at(r + 1), rows[static_cast<std::size_t>(r + 1)]);
            }
        }
        check_visible(t.main, t.main.root_handle());
        std::vector<uint32_t> rows;
        oracle_rows(t.main, t.main.root_handle(), true, rows);
        auto n = static_cast<int32_t>(rows.size());
        ASSERT_EQ(t.main.row_count(), n);
        // Gives the second tree a row 1, so that the lookup inside the loop moves its position
        // between two lookups in main.
        t.sub.make_path(u"//1. s/");
        for (int32_t r = 0; r < n; ++r) {
            ASSERT_EQ(t.main.node_at(r), rows[static_cast<std::size_t>(r)]) << "ascending " << r;
            t.sub.node_at(1);  // the other catalogue's cursor is its own
        }
        EXPECT_EQ(t.main.node_at(n), 0u);
        // The backward walk follows a lookup past the end, so a failed lookup must not spoil the
        // ones after it.
        for (int32_t r = n - 1; r >= 0; --r)
            ASSERT_EQ(t.main.node_at(r), rows[static_cast<std::size_t>(r)]) << "descending " << r;
        EXPECT_EQ(t.main.node_at(-1), 0u);
    }
}

TEST(FileTree, AddStoresBlobsAndTotals) {
    trees t;
    file_node r;
    r.name = u"a.jpg";
    r.size = 100;
    uint32_t h = t.main.add(r, u"//2. X/");
    // add leaves the handle in the low 32 bits of the record's key. The record can be used again
    // with that old key in it: the second add still stores a second blob.
    EXPECT_EQ(static_cast<uint32_t>(r.key), h);
    r.size = 23;
    t.main.add(r, u"//2. X/");
    file_node folder;
    folder.folder = true;
    // A folder record only creates its path. The result is 0, and the totals stay those of the two
    // files: 100 + 23 = 123.
    EXPECT_EQ(t.main.add(folder, u"//3. Y/z/"), 0u);
    EXPECT_EQ(t.main.blob_count(), 2u);
    EXPECT_EQ(t.main.file_count(), 2);
    EXPECT_EQ(t.main.total_size(), 123u);
    EXPECT_NE(t.main.find_node(u"3. Y/z"), 0u);
    EXPECT_EQ(at(t.main, u"3. Y")->count, 0);
}

TEST(FileTree, AliasesOnlyForTheTopFolders) {
    trees t;
    t.main.add_alias_folder(u"//1. Recent/", u"Recent", u"icon1");
    t.main.add_alias_folder(u"//1. Recent/", u"Recently", u"icon2");
    t.main.add_alias_folder(u"//1. Recent/deep/", u"Deep", u"icon3");
    // The second call for the same folder replaced both name and icon. The call for the deeper
    // path gives no alias.
    auto a = t.main.alias_of(t.main.find_node(u"1. Recent"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->display_name, u"Recently");
    EXPECT_EQ(a->icon_path, u"icon2");
    EXPECT_FALSE(t.main.alias_of(t.main.find_node(u"1. Recent/deep")));
    EXPECT_FALSE(t.main.alias_of(t.main.root_handle()));
}

TEST(FileTree, ResetLeavesNoHandleAlive) {
    trees t;
    file_node r;
    uint32_t blob = t.main.add(r, u"//2. X/");
    // The record was stored through main; sub only refers to it by handle.
    t.sub.append_blob(blob);
    t.sub.add_blob(u"//8. Other/none/", blob);
    uint32_t node = t.main.find_node(u"2. X");
    uint32_t sub_node = t.sub.find_node(u"8. Other/none");
    EXPECT_EQ(t.sub.blob_count(), 1u);

    EXPECT_EQ(t.main.info(blob), std::nullopt);  // a blob is no folder
    file_node back;
    EXPECT_FALSE(t.arena.load(node, back));  // and a folder no blob

    t.main.reset();
    // Resetting main ends both kinds of handle: the folder no longer resolves, and the record no
    // longer loads from the shared arena.
    EXPECT_EQ(t.main.info(node), std::nullopt);
    EXPECT_FALSE(t.main.toggle(node));
    EXPECT_FALSE(t.arena.load(blob, back));
    EXPECT_EQ(t.main.blob_count(), 0u);
    // "sub" still lists the handle, which now names nothing.
    EXPECT_EQ(t.sub.files_of(sub_node, 0, 5), std::vector<uint32_t>{blob});
    t.sub.reset();
    EXPECT_EQ(t.sub.blob_count(), 0u);
    EXPECT_EQ(t.sub.row_count(), 1);
    t.main.make_path(u"//2. X/");
    // The same path must come back under a new handle. If the old value were reused, a caller
    // still holding it would reach the new folder by mistake.
    EXPECT_NE(t.main.find_node(u"2. X"), node);
}

TEST(FileTree, FolderKeysOfTheTwoTreesNeverMeet) {
    trees t;
    // Each round ends with both trees reset, so keys handed out after a reset are compared as well
    // as the first ones.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 50; ++i) {
            // i % 26 wraps round, so steps 26 to 49 ask for folders that already exist.
            const std::u16string path = u"//2. X/d" + std::u16string(1, char16_t(u'a' + i % 26)) + u"/";
            t.main.make_path(path);
            t.sub.make_path(u"//8. Other/" + std::u16string(1, char16_t(u'a' + i % 26)) + u"/");
        }
        std::vector<uint32_t> main_keys, sub_keys;
        for (int32_t r = 0; r < t.main.row_count(); ++r) main_keys.push_back(t.main.node_at(r));
        for (int32_t r = 0; r < t.sub.row_count(); ++r) sub_keys.push_back(t.sub.node_at(r));
        // A key the pages send resolves in its own tree and in no other.
        for (uint32_t k : main_keys) EXPECT_EQ(t.sub.info(k), std::nullopt) << k;
        for (uint32_t k : sub_keys) EXPECT_EQ(t.main.info(k), std::nullopt) << k;
        t.main.reset();
        t.sub.reset();
    }
}

TEST(FileTree, WorkerTicksUntilStoppedAndRestartsOnReset) {
    trees t;
    std::atomic<int> ticks{0};
    // The callback runs on the tree's worker thread while the test reads the counter, hence the
    // atomic.
    t.main.set_refresh([&](file_tree& tree) {
        EXPECT_EQ(&tree, &t.main);
        ++ticks;
    });
    std::this_thread::sleep_for(450ms);
    EXPECT_GE(ticks.load(), 1);
    t.main.reset();
    int before = ticks.load();
    std::this_thread::sleep_for(450ms);
    // The callback is not set again after the reset, so growth here shows that the worker still
    // has it.
    EXPECT_GT(ticks.load(), before);
    t.main.stop_worker();
    // Read after stop_worker returns, so a pass still running at that point would show up as a
    // difference.
    before = ticks.load();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(ticks.load(), before);
}

TEST(FileTree, AnAskedRefreshPassSeesEverythingFiledBeforeTheAsk) {
    // The end of a scan asks for a pass so the page's list is current before
    // the done call: the pass must begin after the ask, not be one under way.
    trees t;
    // Starts at -1, which no file count equals, so a pass that never ran cannot look like a valid
    // answer.
    std::atomic<int> seen{-1};
    t.main.set_refresh([&](file_tree& tree) { seen = tree.file_count(); });
    file_node r;
    r.name = u"a.bin";
    for (int filed = 1; filed <= 25; ++filed) {
        t.main.add(r, u"//2. X/");
        // Asks right after each add: in round 3 the pass must report 3, while one begun before the
        // add could report 2. The minute is an upper limit on the wait.
        ASSERT_TRUE(t.main.run_refresh_pass(1min));
        EXPECT_EQ(seen.load(), filed);
    }
    // Without a worker there is nothing to wait for.
    t.main.stop_worker();
    EXPECT_TRUE(t.main.run_refresh_pass(1min));
}

TEST(FileTree, ReadersRunWhileAScanInserts) {
    trees t;
    t.main.make_path(u"//2. X/");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        file_node r;
        r.name = u"n.txt";
        for (int i = 0; i < 20000; ++i) {
            std::u16string path = u"//2. X/d" + std::u16string(1, static_cast<char16_t>(u'a' + i % 7)) + u"/";
            t.main.add(r, path);
            // Runs 20 times, at i = 0, 1000 and so on, so X opens and closes while the other
            // thread walks the rows.
            if (i % 1000 == 0) t.main.toggle(t.main.find_node(u"2. X"));
        }
        done = true;
    });
    while (!done) {
        int32_t rows = t.main.row_count();
        // The row count may be out of date by the time of these lookups, so their results are not
        // compared.
        for (int32_t r = 0; r < rows; ++r) t.main.node_at(r);
        uint32_t x = t.main.find_node(u"2. X/da");
        for (uint32_t h : t.main.files_of(x, 0, 50)) {
            file_node back;
            // Nothing is reset here, so each listed handle must load: the record has to be in the
            // arena before its handle shows in the folder.
            EXPECT_TRUE(t.arena.load(h, back));
        }
    }
    writer.join();
    EXPECT_EQ(t.main.file_count(), 20000);
}

TEST(FileTree, ResetWhileOthersReadFreesNothingInUse) {
    trees t;
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    t.main.set_refresh([&](file_tree& tree) {
        uint32_t root = tree.root_handle();
        // The root handle is fetched before the lock is taken, so a reset may come in between,
        // hence the null check. The node pointer is used only while the lock is held.
        auto lock = tree.read_lock();
        if (const tree_node* n = tree.resolve(root)) seen += n->count >= 0;
    });
    std::thread reader([&] {
        while (!done) {
            uint32_t x = t.main.find_node(u"2. X");
            for (uint32_t h : t.main.files_of(x, 0, 100)) {
                file_node back;
                t.arena.load(h, back);  // may name nothing after a reset, never freed memory
            }
            t.main.info(x);
            t.main.node_at(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        file_node r;
        r.name = u"f.bin";
        // Each round files 500 records and then empties the tree under the reader and the refresh
        // callback. The last reset follows the last add, so the final count is 0.
        for (int i = 0; i < 500; ++i) t.main.add(r, u"//2. X/");
        t.main.reset();
    }
    done = true;
    reader.join();
    EXPECT_EQ(t.main.file_count(), 0);
}

}  // namespace
