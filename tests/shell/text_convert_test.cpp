/*
 * Checks the shell's text helpers against fixed inputs and expected outputs: splitting at a
 * delimiter, trimming the ends, and converting between UTF-8 and UTF-16.
 */
#include <gtest/gtest.h>

#include "main/shell/text_convert.h"

namespace {

TEST(SplitText, PiecesLikeLines) {
    struct row {
        std::string text;
        char delimiter;
        bool keep_whole;
        std::vector<std::string> expected;
    };
    // A delimiter ends a piece, so "a,,b," gives three pieces with no empty fourth. For empty
    // text, keep_whole decides between one empty piece and none.
    const row rows[] = {
        {"011,abc", ',', false, {"011", "abc"}},
        {"a,,b,", ',', false, {"a", "", "b"}},
        {"", ',', false, {}},
        {"", ',', true, {""}},
        {",", ',', false, {""}},
        {"jpg", ',', true, {"jpg"}},
        {"jpg,png,", ',', true, {"jpg", "png"}},
    };
    for (const auto& r : rows) EXPECT_EQ(split_text(r.text, r.delimiter, r.keep_whole), r.expected) << r.text;
}

TEST(TrimSpaces, OnlyBlanksAtTheEnds) {
    struct row {
        std::string in, out;
    };
    // Only the space character counts as a blank: a leading tab stays, and so does a space inside
    // the text.
    const row rows[] = {{"  12 ", "12"}, {"   ", ""}, {"", ""}, {"\t12 ", "\t12"}, {" a b ", "a b"}};
    for (const auto& r : rows) {
        std::string s = r.in;
        trim_spaces(s);
        EXPECT_EQ(s, r.out) << "[" << r.in << "]";
    }
}

TEST(AnsiConverters, RoundTripAndBadInput) {
    EXPECT_EQ(ansi_to_wide("тест.txt").str(), u"тест.txt");
    EXPECT_EQ(ansi_to_wide(nullptr).str(), u"");
    // The length cuts a two-byte character after its first byte, which must become one question
    // mark.
    EXPECT_EQ(ansi_to_wide("ab\xC3", 3).str(), u"ab?");
    EXPECT_EQ(wide_to_ansi(u"Новый").str(), "Новый");
    EXPECT_EQ(wide_to_ansi(static_cast<const char16_t*>(nullptr)).str(), "");
    const char16_t lone[] = {0xD800, u'x', 0};
    EXPECT_EQ(wide_to_ansi(lone).str(), "\xEF\xBF\xBDx");
}

}  // namespace
