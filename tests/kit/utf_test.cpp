/*
 * Checks the UTF-8 and UTF-16 conversions against tables of named cases, then chains them so that
 * encoding followed by decoding must give back the same text. Malformed UTF-8 decodes to a plain
 * question mark, while an unpaired surrogate encodes as EF BF BD, the UTF-8 form of U+FFFD.
 * Decoding ends at a NUL; encoding carries it through.
 */
#include <gtest/gtest.h>

#include "platform/kit/utf.h"

namespace {

struct decode_case {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

TEST(Utf8ToUtf16, DecodesAndReplacesBadInput) {
    // One question mark stands for a whole bad sequence, so F4 90 80 80 gives one, not four. A
    // byte that cannot continue the sequence is decoded afresh: C3 41 gives "?A". The literals are
    // split because \xC3A would read as a single hex escape.
    const decode_case cases[] = {
        {"bom dropped",
         "\xEF\xBB\xBF"
         "A",
         u"A"},
        {"bom only first", "A\xEF\xBB\xBF", u"A\uFEFF"},
        {"lone FF", "\xFF", u"?"},
        {"cut lead at end", "\xC3", u"?"},
        {"cut ends decoding", "ab\xE2\x82", u"ab?"},
        {"two byte", "\xC3\xA9", u"\u00E9"},
        {"three byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four byte pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"bad continuation keeps next",
         "\xC3"
         "A",
         u"?A"},
        {"bad continuation in three",
         "\xE2\x82"
         "Z",
         u"?Z"},
        {"stray continuation",
         "\x80"
         "b",
         u"?b"},
        {"overlong slash", "\xC0\xAF", u"?"},
        {"encoded surrogate", "\xED\xA0\x80", u"?"},
        {"above range", "\xF4\x90\x80\x80", u"?"},
        {"stops at NUL", std::string("a\0b", 3), u"a"},
        {"cyrillic", "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82", u"тест"},
    };
    for (const auto& c : cases) {
        std::u16string out;
        kit::utf8_to_utf16(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(Utf8ToUtf16, NullInputGivesNothing) {
    std::u16string out;
    // The length of 5 must not make the decoder read through the null pointer.
    kit::utf8_to_utf16(nullptr, 5, out);
    EXPECT_TRUE(out.empty());
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
    struct encode_case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const encode_case cases[] = {
        {"ascii", u"abc", "abc"},
        {"two and three byte", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high keeps next unit", std::u16string{0xD83D, u'A'},
         "\xEF\xBF\xBD"
         "A"},
        {"lone high at end", std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
        {"lone low", std::u16string{0xDC00, u'B'},
         "\xEF\xBF\xBD"
         "B"},
        {"high then high then low", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"embedded NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::utf16_to_utf8(c.text), c.expected) << c.name;
}

TEST(Utf, RoundTripsEveryPlane) {
    std::u16string all;
    // These sit at the edges of the encoded lengths, such as 0x7FF (two bytes) and 0x800 (three).
    // 0x10FFFF less 0x10000 is 0xFFFFF, which splits into DBFF and DFFF.
    for (char32_t cp : {0x41u, 0x7FFu, 0x800u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
        if (cp >= 0x10000) {
            all.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            all.push_back(char16_t(cp));
        }
    }
    EXPECT_EQ(kit::utf8_to_utf16(kit::utf16_to_utf8(all)), all);
}

}  // namespace
