/*
 * Runs the path, text and number helpers on small inputs with known results. The table loops use
 * EXPECT, so one bad row is reported and the rest still run.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/store/md5_name.h"
#include "main/store/path_functions.h"
#include "main/store/user_sid.h"
#include "platform/base/utf_convert.h"

namespace {

struct case16 {
    std::u16string in;
    std::u16string want;
};

std::string show(const std::u16string& s) { return base::utf16_to_utf8(s); }

TEST(PathFunctions, ParentFolder) {
    // A root keeps its separator, as in "C:/", since "C:" alone would mean the drive's current
    // folder. Elsewhere the separators before the name go, both of them in "/dir//x".
    const case16 rows[] = {
        {u"./Users/x/a.txt", u"/Users/x"}, {u"/a.txt", u"/"},     {u"a.txt", u""}, {u"C:/a.txt", u"C:/"},
        {u"C:\\a\\b.txt", u"C:\\a"},       {u"/dir//x", u"/dir"}, {u"", u""},      {u"C:\\a.txt", u"C:\\"}};
    for (const auto& r : rows) EXPECT_EQ(parent_folder(r.in), r.want) << show(r.in);
}

TEST(PathFunctions, FileNameOf) {
    // The name begins after the last slash, backslash or drive colon, so a path ending in a slash
    // has an empty name.
    const case16 rows[] = {{u"C:\\Users\\x\\a.txt", u"a.txt"},
                           {u"/dir/", u""},
                           {u"a.txt", u"a.txt"},
                           {u"C:a.txt", u"a.txt"},
                           {u"/x/b", u"b"}};
    for (const auto& r : rows) EXPECT_EQ(file_name_of(r.in), r.want) << show(r.in);
}

TEST(PathFunctions, GetFileExt) {
    // Only a dot inside the last name counts, and not as its first character. In "a.txt:stream"
    // the part from the colon on is left out, which gives "txt".
    const case16 rows[] = {
        {u"a.tar.gz", u"gz"}, {u".profile", u""},        {u"a.", u""}, {u"noext", u""}, {u"a.txt:stream", u"txt"},
        {u"/d.ir/file", u""}, {u"C:\\x\\P.JPG", u"JPG"}, {u"..", u""}, {u"/x/.", u""}};
    for (const auto& r : rows) EXPECT_EQ(get_file_ext(r.in), r.want) << show(r.in);
}

TEST(PathFunctions, DrivePrefix) {
    EXPECT_EQ(drive_prefix(u"C:\\"), u"C:");
    EXPECT_EQ(drive_prefix(u"AB:\\x:y"), u"AB:");
    EXPECT_EQ(drive_prefix(u"/no/drive"), u"");
}

TEST(PathFunctions, ReplaceAll) {
    std::u16string s = u"a\\b\\c";
    replace_all(s, u"\\", u"/");
    EXPECT_EQ(s, u"a/b/c");
    s = u"aaa";
    replace_all(s, u"a", u"aa");  // goes on after each replacement
    EXPECT_EQ(s, u"aaaaaa");
    s = u"abc";
    // An empty search text would match at every position, so it has to mean nothing to replace.
    replace_all(s, u"", u"x");
    EXPECT_EQ(s, u"abc");

    s = u"/$RECYCLE.BIN/x";
    replace_all_nocase(s, u"$Recycle.Bin/", u"");
    EXPECT_EQ(s, u"/x");
    s = u"A-a-A";
    // Matching ignores case, but the new text goes in as written.
    replace_all_nocase(s, u"a", u"Bb");
    EXPECT_EQ(s, u"Bb-Bb-Bb");
}

TEST(PathFunctions, ParseU64) {
    // Leading spaces and a plus are accepted, and reading stops at the first character that is no
    // digit. A value past 64 bits gives 0, not the largest number.
    const std::pair<std::string, uint64_t> rows[] = {{"12345", 12345}, {"", 0},
                                                     {"abc", 0},       {"123456789012345678901", 0},
                                                     {"  42x", 42},    {"18446744073709551615", UINT64_MAX},
                                                     {"+7", 7}};
    for (const auto& [text, want] : rows) EXPECT_EQ(parse_u64(text), want) << text;
}

TEST(PathFunctions, Md5NameAndUserSid) {
    EXPECT_EQ(md5_hex_wide(u""), u"d41d8cd98f00b204e9800998ecf8427e");
    // This is the MD5 of the three bytes a, b, c, so ASCII text is hashed as one byte per
    // character, not as UTF-16.
    EXPECT_EQ(md5_hex_wide(u"abc"), u"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex_wide(u"\u00fc").size(), 32u);
    EXPECT_EQ(get_user_sid(), u"");
}

}  // namespace
