// The catalogue-free steps of filing a journal result.
#include <gtest/gtest.h>

#include "main/scan/journal_deletions.h"
#include "main/scan/journal_results.h"

namespace {

TEST(JournalResults, FullPathFromParentAndName) {
    struct path_case {
        std::optional<std::u16string> parent;
        std::u16string found_name;
        std::u16string full;
    };
    // The expected paths fit one rule: join parent and name with a '/' unless the parent ends in
    // one, take out every "./", then make sure the path starts with '/'. So "./." gives
    // "././a.txt", then "a.txt", then "/a.txt", and ".." gives "../b", then ".b", then "/.b". A
    // missing parent counts as empty.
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
    // The slash goes before names beginning with "inode", with or without more behind it; this is
    // where the double slash in "/Users//inode_12" comes from.
    EXPECT_EQ(journal_file_name(u"inode"), u"/inode");
    EXPECT_EQ(journal_file_name(u"INODE"), u"INODE");  // exact case only
}

TEST(JournalResults, DateText) {
    // The fraction is cut off, not rounded. February 2023 has 28 days, so day 30 comes out as 2
    // March. A time before 1970 comes back as the text it was, fraction included, as does text
    // that is no time at all.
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
    // The filter has to match from the start of the path: "/Users/x/" does occur in this path, yet
    // only after "/Data".
    EXPECT_FALSE(journal_path_passes(u"/Data/Users/x/a.txt", u"/Users/x/"));
    EXPECT_FALSE(journal_path_passes(u"/users/x/a.txt", u"/Users/x/"));
    EXPECT_FALSE(journal_path_passes(u"/Users/x/wechat/a.txt", u"*wechat*"));  // no special meaning
}

TEST(JournalDeletions, LiveNamesAreRefusedTheRestTakeWhatTheRecordStillHolds) {
    // The journal names file 40, sequence 7, 300 bytes by its index entry.
    struct settle_case {
        const char* what;
        std::optional<engine_ntfs_record> record;  // in use, sequence, folder, size
        // 1 when a live entry holds the name, 0 when none does, -1 in the case whose record cannot
        // be read either.
        int live_name;
        const char* sequence;  // as sent; empty from a parser that does not tell it
        bool folder;           // as the journal says
        bool filed;
        const char* reference;  // as filed; empty: no record holds the file
        const char* size;
        bool filed_as_folder;
    };
    // A record in use with the sent sequence, or with none sent, is refused, and so is a name that
    // lives elsewhere. Otherwise the result is filed, but reference and size come from the record
    // only if it is free and its sequence is the sent one or the next: 7 or 8 for 7, and 1 after
    // 65535, as 0 is skipped. With 9 the record has served another file, so the reference is
    // emptied and the journal's 300 is kept, not 900. Folders are filed with size 0.
    const settle_case cases[] = {
        {"renamed or moved: in use, same sequence", engine_ntfs_record{1, 7, 0, 900}, 0, "7", false, false, "", "",
         false},
        {"saved over: another record holds the name", engine_ntfs_record{0, 8, 0, 900}, 1, "7", false, false, "", "",
         false},
        {"deleted, the record bumped on deletion", engine_ntfs_record{0, 8, 0, 900}, 0, "7", false, true, "40", "900",
         false},
        {"deleted, the record's sequence unchanged", engine_ntfs_record{0, 7, 0, 900}, 0, "7", false, true, "40", "900",
         false},
        {"record reused by a live file", engine_ntfs_record{1, 8, 0, 900}, 0, "7", false, true, "", "300", false},
        {"record reused and freed again", engine_ntfs_record{0, 9, 0, 900}, 0, "7", false, true, "", "300", false},
        {"record unreadable", std::nullopt, -1, "7", false, true, "", "300", false},
        {"sequence 0xFFFF moves on to 1", engine_ntfs_record{0, 1, 0, 900}, 0, "65535", false, true, "40", "900",
         false},
        {"no sequence sent, record in use", engine_ntfs_record{1, 3, 0, 900}, 0, "", false, false, "", "", false},
        {"no sequence sent, record free", engine_ntfs_record{0, 3, 0, 900}, 0, "", false, true, "", "300", false},
        {"a deleted folder by its record", engine_ntfs_record{0, 8, 1, 0}, 0, "7", false, true, "40", "0", true},
        {"a deleted folder by the journal", engine_ntfs_record{1, 9, 0, 900}, 0, "7", true, true, "", "0", true},
        {"a folder of that name lives", engine_ntfs_record{0, 8, 1, 0}, 1, "7", true, false, "", "", false},
    };
    for (const auto& c : cases) {
        NTFS_USN usn =
            ntfs_usn_of(std::string("a\0", 2), "5", "40", "2024-01-02 03:04:05.6780000", "300", c.sequence, c.folder);
        journal_live_facts facts{c.record, c.live_name};
        const std::optional<NTFS_USN> got = settle_journal_result(usn, facts);
        ASSERT_EQ(got.has_value(), c.filed) << c.what;
        // A refused result has no fields left to compare.
        if (!got) continue;
        EXPECT_EQ(got->MFTReference, c.reference) << c.what;
        EXPECT_EQ(got->RealSize, c.size) << c.what;
        EXPECT_EQ(got->Reserved2 == journal_folder_kind, c.filed_as_folder) << c.what;
        EXPECT_EQ(got->FileName, u"a") << c.what;
        EXPECT_EQ(got->MFTParentReference, "5") << c.what;
        EXPECT_EQ(got->TimeStamp, "2024-01-02 03:04:05.6780000") << c.what;
    }
}

}  // namespace
