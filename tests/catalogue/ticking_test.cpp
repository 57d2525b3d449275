/*
 * Checks how ticking files and folders changes the shared tick set, the marks on folders and the
 * number of ticked files each folder keeps. The same file handles are filed in both the main and
 * the sub catalogue, so a tick made through one tree must show in the counts of the other, while a
 * folder's own mark stays within its tree. The kept counts are compared with steps worked out by
 * hand and with a slow recursive walk. The tests expect an empty tick set at their start and leave
 * it to SetUp to provide one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "list_test_support.h"

namespace {

class Ticking : public catalogue_test {
protected:
    // //2. D/top holds 3 files, //2. D/top/inner 2; each is also filed in
    // "sub" under //1. Cat/.
    void SetUp() override {
        // The base SetUp must come first: it empties the catalogues and would otherwise remove the
        // files added here. The sizes make totals easy to tell apart: 3 * 10 + 2 * 1000 = 2030.
        catalogue_test::SetUp();
        for (int i = 0; i < 3; ++i) file(u"//2. D/top/", 10);
        for (int i = 0; i < 2; ++i) file(u"//2. D/top/inner/", 1000);
    }
    // Stores one record and files its handle in both trees, so a tick through either tree reaches
    // the same file.
    uint32_t file(std::u16string_view path, uint64_t size) {
        const uint32_t h = add_file(path, {.name = u"f", .size = size});
        sub_catalogue().add_blob(u"//1. Cat/", h);
        return h;
    }
    static uint32_t node(file_tree& t, std::u16string_view path) { return t.find_node(path); }
    // Uses the info without checking it, so the path must name an existing folder.
    static bool marked(file_tree& t, std::u16string_view path) { return t.info(t.find_node(path))->checked; }
};

TEST_F(Ticking, FolderTicksGoDownAndNeverUp) {
    tick_set& ticks = record_ticks();
    file_tree& m = main_catalogue();
    // Each step builds on the one before. Unticking inner takes away 2 files and 2000 bytes,
    // leaving 3 and 30, yet top keeps its mark. Unticking "2. D" then clears the marks on both
    // levels below it.
    struct step {
        const char* path;
        bool on;
        std::size_t count;
        uint64_t size;
        bool top_marked, inner_marked;
    } steps[] = {
        {"//2. D/top/", true, 5, 2030, true, true},
        {"//2. D/top/inner/", false, 3, 30, true, false},
        {"//2. D/top/inner/", true, 5, 2030, true, true},
        {"//2. D/", false, 0, 0, false, false},
    };
    for (const auto& s : steps) {
        // Widens one char at a time, which is enough because these paths are plain ASCII.
        std::u16string path(s.path, s.path + std::char_traits<char>::length(s.path));
        EXPECT_EQ(ticks.set_folder(m, node(m, path), s.on), s.count) << s.path;
        EXPECT_EQ(ticks.total_size(), s.size) << s.path;
        EXPECT_EQ(marked(m, u"//2. D/top/"), s.top_marked) << s.path;
        EXPECT_EQ(marked(m, u"//2. D/top/inner/"), s.inner_marked) << s.path;
    }
}

TEST_F(Ticking, SingleFilesCountOnceAndStaleKeysAreIgnored) {
    tick_set& ticks = record_ticks();
    const uint32_t h = file(u"//2. D/", 7);
    // set returns how many files are ticked after the call, so ticking the same file twice gives 1
    // both times.
    EXPECT_EQ(ticks.set(h, true), 1u);
    EXPECT_EQ(ticks.set(h, true), 1u);
    // A handle that names no file changes nothing, whether it is ticked or unticked, and neither
    // does a folder key that the tree does not know.
    EXPECT_EQ(ticks.set(h + 1000, true), 1u);
    EXPECT_EQ(ticks.set(h + 1, false), 1u);
    EXPECT_EQ(ticks.total_size(), 7u);
    EXPECT_EQ(ticks.set_folder(main_catalogue(), 12345, true), 1u);
    EXPECT_EQ(ticks.set(h, false), 0u);
    EXPECT_EQ(ticks.total_size(), 0u);
    EXPECT_TRUE(ticks.handles().empty());
}

TEST_F(Ticking, CategoryTicksShareFilesButNotFolderMarks) {
    tick_set& ticks = record_ticks();
    // All five files are filed under "1. Cat", so this ticks the files of top and inner as well,
    // but it sets no mark on those folders in main.
    EXPECT_EQ(ticks.set_folder(sub_catalogue(), node(sub_catalogue(), u"//1. Cat/"), true), 5u);
    EXPECT_FALSE(marked(main_catalogue(), u"//2. D/top/"));
    EXPECT_TRUE(marked(sub_catalogue(), u"//1. Cat/"));
    // Unticking all of "main" leaves the category marks alone.
    EXPECT_EQ(ticks.set_folder(main_catalogue(), main_catalogue().root_handle(), false), 0u);
    EXPECT_TRUE(marked(sub_catalogue(), u"//1. Cat/"));
}

TEST_F(Ticking, HandlesComeInAscendingOrderWithTheirTotal) {
    tick_set& ticks = record_ticks();
    ticks.set_folder(main_catalogue(), main_catalogue().root_handle(), true);
    const auto handles = ticks.handles();
    ASSERT_EQ(handles.size(), 5u);
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    EXPECT_EQ(ticks.total_size(), 2030u);
    // Unticking one by one leaves the folder's own mark.
    for (uint32_t h : handles) ticks.set(h, false);
    EXPECT_TRUE(marked(main_catalogue(), u"//2. D/top/"));
}

// The ticked files below node, counted the slow way.
int32_t ticked_below(const file_tree& t, uint32_t node) {
    // Asks the tick set about each file and adds up the folders below. It uses none of the kept
    // counts, so it can serve as their reference. SIZE_MAX asks for all files of the folder.
    int32_t n = 0;
    for (uint32_t h : t.files_of(node, 0, SIZE_MAX)) n += record_ticks().contains(h) ? 1 : 0;
    for (uint32_t child : t.children_of(node)) n += ticked_below(t, child);
    return n;
}

// Every folder of t whose kept count differs from the slow count.
std::vector<std::u16string> miscounted(const file_tree& t, uint32_t node) {
    // A node that does not resolve is reported as "?". The walk goes on below a wrong folder, and
    // an empty result means that all counts agree.
    std::vector<std::u16string> out;
    auto info = t.info(node);
    if (!info || info->ticked != ticked_below(t, node)) out.push_back(info ? info->name : u"?");
    for (uint32_t child : t.children_of(node))
        for (auto& name : miscounted(t, child)) out.push_back(std::move(name));
    return out;
}

TEST_F(Ticking, FolderCountsFollowFileFolderAndCategoryTicks) {
    tick_set& ticks = record_ticks();
    file_tree& m = main_catalogue();
    file_tree& s = sub_catalogue();
    const uint32_t top = node(m, u"//2. D/top/"), inner = node(m, u"//2. D/top/inner/"), cat = node(s, u"//1. Cat/");
    const std::vector<uint32_t> inner_files = m.files_of(inner, 0, SIZE_MAX);
    const std::vector<uint32_t> top_files = m.files_of(top, 0, SIZE_MAX);
    enum state { clear, partly, all };
    const auto state_of = [](file_tree& t, uint32_t n) {
        auto i = t.info(n);
        // The full case is tested first, so partly means some but not all, and clear is what
        // remains.
        return i->all_ticked() ? all : i->partly_ticked() ? partly : clear;
    };
    // Each step starts from the state the last one left, so the order matters. With all 5 files
    // ticked, one file off gives 4 for top and cat; the inner folder off takes 2 more, leaving 2
    // for top, 0 for inner and 2 for cat.
    struct step {
        const char* what;
        std::function<void()> act;
        int32_t top, inner, cat;
        state top_state, inner_state, cat_state;
    } steps[] = {
        {"one file", [&] { ticks.set(inner_files[0], true); }, 1, 1, 1, partly, partly, partly},
        {"the same file again", [&] { ticks.set(inner_files[0], true); }, 1, 1, 1, partly, partly, partly},
        {"the inner folder", [&] { ticks.set_folder(m, inner, true); }, 2, 2, 2, partly, all, partly},
        {"the category", [&] { ticks.set_folder(s, cat, true); }, 5, 2, 5, all, all, all},
        {"a file off", [&] { ticks.set(top_files[1], false); }, 4, 2, 4, partly, all, partly},
        {"the inner folder off", [&] { ticks.set_folder(m, inner, false); }, 2, 0, 2, partly, clear, partly},
        {"the whole tree", [&] { ticks.set_folder(m, m.root_handle(), true); }, 5, 2, 5, all, all, all},
        {"the category off", [&] { ticks.set_folder(s, cat, false); }, 0, 0, 0, clear, clear, clear},
        {"a file, then clear",
         [&] {
             ticks.set(top_files[0], true);
             ticks.clear();
         },
         0, 0, 0, clear, clear, clear},
    };
    for (const auto& st : steps) {
        st.act();
        EXPECT_EQ(m.info(top)->ticked, st.top) << st.what;
        EXPECT_EQ(m.info(inner)->ticked, st.inner) << st.what;
        EXPECT_EQ(s.info(cat)->ticked, st.cat) << st.what;
        EXPECT_EQ(state_of(m, top), st.top_state) << st.what;
        EXPECT_EQ(state_of(m, inner), st.inner_state) << st.what;
        EXPECT_EQ(state_of(s, cat), st.cat_state) << st.what;
        // Each file is filed once in main, so the root's count must equal the size of the tick
        // set.
        EXPECT_EQ(m.info(m.root_handle())->ticked, static_cast<int32_t>(ticks.count())) << st.what;
    }
    // An empty folder shows its own mark: there is nothing below to count.
    m.make_path(u"//2. D/empty/");
    const uint32_t empty = node(m, u"//2. D/empty/");
    // Comparing counts alone would set 0 ticked against 0 filed and make an unticked empty folder
    // look full.
    EXPECT_FALSE(m.info(empty)->all_ticked());
    ticks.set_folder(m, empty, true);
    EXPECT_TRUE(m.info(empty)->all_ticked());
    EXPECT_FALSE(m.info(empty)->partly_ticked());
}

TEST_F(Ticking, AFileFiledInACategoryAfterItsTickCountsThere) {
    tick_set& ticks = record_ticks();
    const uint32_t h = add_file(u"//2. D/late/", {.name = u"late"});
    ticks.set(h, true);
    // The file is already ticked when it enters this category, so the filing itself must add 1 to
    // the folder's count. No later tick would do it.
    sub_catalogue().add_blob(u"//1. Later/", h);
    EXPECT_EQ(sub_catalogue().info(node(sub_catalogue(), u"//1. Later/"))->ticked, 1);
    EXPECT_TRUE(miscounted(sub_catalogue(), sub_catalogue().root_handle()).empty());
    // Unticking must also reach a folder the file joined after it was ticked, or the count there
    // would stay at 1.
    ticks.set(h, false);
    EXPECT_EQ(sub_catalogue().info(node(sub_catalogue(), u"//1. Later/"))->ticked, 0);
}

// Random ticks of files, folders and categories in a deeper tree: after
// each, every folder of both trees counts what a walk counts.
TEST_F(Ticking, KeptCountsAgreeWithAWalkAfterRandomTicks) {
    tick_set& ticks = record_ticks();
    file_tree& m = main_catalogue();
    file_tree& s = sub_catalogue();
    std::mt19937 random(7);
    const std::u16string folders[] = {u"//2. D/a/", u"//2. D/a/b/", u"//2. D/a/b/c/", u"//2. D/x/", u"//3. E/"};
    const std::u16string cats[] = {u"//1. Cat/jpg/", u"//1. Cat/png/", u"//2. Doc/txt/"};
    std::vector<uint32_t> files;
    for (int i = 0; i < 120; ++i) {
        // The 5 here and the 3 below are the lengths of the two arrays and must change with them.
        const uint32_t h = add_file(folders[random() % 5], {.name = u"r"});
        s.add_blob(cats[random() % 3], h);
        files.push_back(h);
    }
    std::vector<uint32_t> main_nodes{m.root_handle()}, sub_nodes{s.root_handle()};
    for (const auto& f : folders) main_nodes.push_back(node(m, f));
    for (const auto& c : cats) sub_nodes.push_back(node(s, c));
    // This folder is the parent of two categories and also holds the five files from SetUp, so a
    // tick on it covers files on two levels.
    sub_nodes.push_back(node(s, u"//1. Cat/"));
    for (int i = 0; i < 200; ++i) {
        const bool on = random() % 2 == 0;
        switch (random() % 3) {
        // Files, main folders and categories are drawn with about equal chance, so a change
        // through one tree keeps meeting ticks made through the other.
        case 0: ticks.set(files[random() % files.size()], on); break;
        case 1: ticks.set_folder(m, main_nodes[random() % main_nodes.size()], on); break;
        default: ticks.set_folder(s, sub_nodes[random() % sub_nodes.size()], on); break;
        }
        const auto bad_main = miscounted(m, m.root_handle());
        const auto bad_sub = miscounted(s, s.root_handle());
        // Stops at the first wrong step, since a wrong kept count would carry over into the later
        // ones and hide where it began.
        ASSERT_TRUE(bad_main.empty() && bad_sub.empty()) << "step " << i;
    }
}

TEST_F(Ticking, ToggleChangesTheRowsByTheChildCount) {
    file_tree& m = main_catalogue();
    for (auto p : {u"//2. D/a/", u"//2. D/b/", u"//2. D/c/"}) m.make_path(p);
    const int32_t rows = m.row_count();
    const uint32_t d = node(m, u"//2. D/");
    // The sign allows for either starting state: if the folder is open the first toggle takes rows
    // away, if it is closed the toggle adds them.
    const int32_t open = m.info(d)->expanded ? -1 : 1;
    ASSERT_TRUE(m.toggle(d));
    // Four children make exactly four rows only while each of them is closed. If top were open,
    // its folder inner would add a fifth.
    EXPECT_EQ(m.row_count(), rows + open * 4);  // a, b, c and top
    ASSERT_TRUE(m.toggle(d));
    EXPECT_EQ(m.row_count(), rows);
}

}  // namespace
