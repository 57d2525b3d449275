// The catalogue-free steps of filing a journal result.
#include <gtest/gtest.h>

#include "main/scan/journal_results.h"

namespace {

TEST(JournalResults, FullPathFromParentAndName) {
    struct path_case {
        std::optional<std::u16string> parent;
        std::u16string found_name;
        std::u16string full;
    };
    const path_case cases[] = {
        {u"/Users/x", u"a.txt", u"/Users/x/a.txt"},
        {u"/Users/x/", u"a.txt", u"/Users/x/a.txt"},
        {u"./.", u"a.txt", u"/a.txt"},
        {u".", u"a.txt", u"/a.txt"},
        {u"", u"a.txt", u"/a.txt"},
        {std::nullopt, u"a.txt", u"/a.txt"},  // parent not resolved
        {u"/Users", u"inode_12", u"/Users//inode_12"},
        {u"Users/x", u"\u6587\u4EF6.txt", u"/Users/x/\u6587\u4EF6.txt"},
        {u"..", u"b", u"/.b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journal_full_path(c.parent, journal_file_name(c.found_name)), c.full)
            << std::string(c.full.begin(), c.full.end());
    }
    EXPECT_EQ(journal_file_name(u"inode"), u"/inode");
    EXPECT_EQ(journal_file_name(u"INODE"), u"INODE");  // exact case only
}

TEST(JournalResults, DateText) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-01-02 03:04:05.678", "2024-01-02 03:04:05"},
        {"2024-01-02 03:04:05.6780000", "2024-01-02 03:04:05"},
        {"2023-02-30 10:00:00.000", "2023-03-02 10:00:00"},  // rolls into the next month
        {"0000-00-00 00:00:00", "0000-00-00 00:00:00"},
        {"1969-12-31 23:59:59.000", "1969-12-31 23:59:59.000"},
        {"not a time", "not a time"},
        {"", ""},
    };
    for (const auto& [stamp, date] : cases) EXPECT_EQ(journal_date_text(stamp), date) << stamp;
}

TEST(JournalResults, PathFilter) {
    EXPECT_TRUE(journal_path_passes(u"/Users/x/a.txt", u""));
    EXPECT_TRUE(journal_path_passes(u"/Users/x/a.txt", u"/Users/x/"));
    EXPECT_FALSE(journal_path_passes(u"/Data/Users/x/a.txt", u"/Users/x/"));
    EXPECT_FALSE(journal_path_passes(u"/users/x/a.txt", u"/Users/x/"));
    EXPECT_FALSE(journal_path_passes(u"/Users/x/wechat/a.txt", u"*wechat*"));  // no special meaning
}

}  // namespace
