/*
 * Checks the search by name, from marking one string to the rows a list shows. highlight_match
 * rewrites a text as HTML with its matches marked, and search_catalogue hands matching folders and
 * files to a list view. The view's pass then filters and sorts them like other rows. The fixture's
 * search() runs both steps in order, on the shared catalogue, ticks and view.
 */
#include <gtest/gtest.h>

#include "list_test_support.h"
#include "main/store/catalogue_search.h"

namespace {

const std::u16string open_mark = u"<b style=\"color: red; background-color: yellow\">";
const std::u16string close_mark = u"</b>";
// Does not escape its argument, so a test passes the escaped form: a match on "<b>" is expected as
// marked(u"&lt;b&gt;").
std::u16string marked(std::u16string_view s) { return open_mark + std::u16string(s) + close_mark; }

// Matches are sought in the raw text, from left to right without overlap, and each piece is
// escaped afterwards. So "aa" marks "aaa" once, and "amp" is not found in the "&amp;" that
// escaping puts between two real matches.
TEST(HighlightMatch, MarksEveryOccurrenceOfEscapedText) {
    struct row {
        std::u16string text, pattern;
        bool found;
        std::u16string result;
    } rows[] = {
        {u"abcabc", u"bc", true, u"a" + marked(u"bc") + u"a" + marked(u"bc")},
        {u"abc", u"Abc", false, u"abc"},
        {u"aaa", u"aa", true, marked(u"aa") + u"a"},
        {u"abc", u"", false, u"abc"},
        {u"<img src=x onerror=y>.jpg", u"img", true, u"&lt;" + marked(u"img") + u" src=x onerror=y&gt;.jpg"},
        {u"a<b>&c", u"<b>", true, u"a" + marked(u"&lt;b&gt;") + u"&amp;c"},
        {u"amp&amp", u"amp", true, marked(u"amp") + u"&amp;" + marked(u"amp")},
        {u"\"q'", u"q", true, u"&quot;" + marked(u"q") + u"&#39;"},
    };
    for (const auto& r : rows) {
        // highlight_match changes its argument in place, so it gets a copy.
        std::u16string text = r.text;
        EXPECT_EQ(highlight_match(text, r.pattern), r.found);
        EXPECT_EQ(text, r.result);
    }
}

class CatalogueSearch : public catalogue_test {
protected:
    // Runs a search and the worker's pass over its results.
    std::vector<file_node> search(std::u16string_view pattern) {
        recorder action;
        search_catalogue(main_catalogue(), list_view(0), record_ticks(), pattern, action.refreshed());
        // Running the pass in this thread means the rows are complete before they are read.
        list_view(0).refresh();
        std::vector<file_node> out;
        for (std::size_t i = 0; i < shown_list(0).size(); ++i) out.push_back(*shown_list(0).row_at(i));
        return out;
    }
};

TEST_F(CatalogueSearch, FindsFoldersAndFilesWithMarksAndTicks) {
    const uint32_t h = add_file(u"//2. D/abc dir/", {.name = u"abcabc"});
    add_file(u"//2. D/", {.name = u"xyz"});
    // The tick is set before the search, and the row found must carry it.
    record_ticks().set(h, true);
    recorder notify;
    list_view(0).set_notify(notify.notice());
    const auto rows = search(u"bc");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].folder);
    EXPECT_EQ(rows[0].name, u"a" + marked(u"bc") + u" dir");
    // The name now holds markup, so realname keeps the plain one for uses other than display.
    EXPECT_EQ(rows[0].realname, u"abc dir");
    EXPECT_FALSE(rows[1].folder);
    EXPECT_EQ(rows[1].name, u"a" + marked(u"bc") + u"a" + marked(u"bc"));
    EXPECT_EQ(rows[1].realname, u"abcabc");
    EXPECT_TRUE(rows[1].checked);
    ASSERT_TRUE(notify.fn->wait_for(1));
    // The notice says "true" for search results, while the tests of an opened folder expect
    // "false".
    EXPECT_EQ(notify.fn->calls().back(), "true");
}

TEST_F(CatalogueSearch, CaseMattersAndEmptyPatternDoesNothing) {
    add_file(u"//2. D/", {.name = u"abc"});
    EXPECT_TRUE(search(u"Abc").empty());
    EXPECT_TRUE(list_view(0).search_mode());
    // Even a search without matches enters search mode, so it must be left before the empty
    // pattern can show that it does not.
    list_view(0).end_search();
    recorder action;
    search_catalogue(main_catalogue(), list_view(0), record_ticks(), u"", action.refreshed());
    EXPECT_FALSE(list_view(0).search_mode());
    EXPECT_EQ(action.fn->count(), 0u);
}

TEST_F(CatalogueSearch, ResultsAreFilteredAndSortedByTheirMarkedNames) {
    add_file(u"//2. D/", {.name = u"zero a", .size = 0});
    add_file(u"//2. D/", {.name = u"b a", .size = 3});
    add_file(u"//2. D/", {.name = u"a", .size = 3});
    // This folder matches as well but is absent from the expected rows: under ignore_zero a search
    // drops it, while an opened folder keeps its folder rows.
    main_catalogue().make_path(u"//2. D/a folder/");
    change_both_options([](list_options& o) {
        o.ignore_zero = true;
        o.sort_key = sort_name;
    });
    const auto rows = search(u"a");
    std::vector<std::u16string> names;
    for (const auto& r : rows) names.push_back(r.realname);
    // "<b ..." sorts before "b": the markup takes part in the order.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b a"}));
}

TEST_F(CatalogueSearch, ANewSearchReplacesTheOlder) {
    add_file(u"//2. D/", {.name = u"one"});
    add_file(u"//2. D/", {.name = u"two"});
    // The number returned names this search. Once another has begun, rows offered under it are
    // refused and cannot mix with the newer results.
    const uint64_t first = list_view(0).begin_search();
    EXPECT_EQ(search(u"two").size(), 1u);
    EXPECT_FALSE(list_view(0).append_search(first, {file_node{}}));
}

}  // namespace
