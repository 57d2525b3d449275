#include <gtest/gtest.h>

#include "list_test_support.h"

namespace {

class Ticking : public catalogue_test {
protected:
    // //2. D/top holds 3 files, //2. D/top/inner 2; each is also filed in
    // "sub" under //1. Cat/.
    void SetUp() override {
        catalogue_test::SetUp();
        for (int i = 0; i < 3; ++i) file(u"//2. D/top/", 10);
        for (int i = 0; i < 2; ++i) file(u"//2. D/top/inner/", 1000);
    }
    uint32_t file(std::u16string_view path, uint64_t size) {
        const uint32_t h = add_file(path, {.name = u"f", .size = size});
        sub_catalogue().add_blob(u"//1. Cat/", h);
        return h;
    }
    static uint32_t node(file_tree& t, std::u16string_view path) { return t.find_node(path); }
    static bool marked(file_tree& t, std::u16string_view path) { return t.info(t.find_node(path))->checked; }
};

TEST_F(Ticking, FolderTicksGoDownAndNeverUp) {
    tick_set& ticks = record_ticks();
    file_tree& m = main_catalogue();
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
    EXPECT_EQ(ticks.set(h, true), 1u);
    EXPECT_EQ(ticks.set(h, true), 1u);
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

TEST_F(Ticking, ToggleChangesTheRowsByTheChildCount) {
    file_tree& m = main_catalogue();
    for (auto p : {u"//2. D/a/", u"//2. D/b/", u"//2. D/c/"}) m.make_path(p);
    const int32_t rows = m.row_count();
    const uint32_t d = node(m, u"//2. D/");
    const int32_t open = m.info(d)->expanded ? -1 : 1;
    ASSERT_TRUE(m.toggle(d));
    EXPECT_EQ(m.row_count(), rows + open * 4);  // a, b, c and top
    ASSERT_TRUE(m.toggle(d));
    EXPECT_EQ(m.row_count(), rows);
}

}  // namespace
