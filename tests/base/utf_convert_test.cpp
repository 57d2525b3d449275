/*
 * Checks conversion between UTF-8 and UTF-16 against tables of exact input and output, mostly
 * malformed input, where the number of replacements and the place decoding resumes matter. The
 * decoder is tested as a whole, at every cut of a sample text, and one sequence at a time through
 * the lengths it reports. The encoder gets paired and unpaired surrogates, and a round trip over
 * every scalar value ties both directions together. A last group covers text_to_utf16, which
 * treats NUL, a leading byte order mark and bad bytes differently from utf8_to_utf16.
 */
#include <gtest/gtest.h>

#include "platform/base/utf_convert.h"

namespace {

constexpr char16_t R = base::replacement_unit;

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST(Utf8ToUtf16, EachBadSequenceBecomesOneReplacement) {
    struct decode_case {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    // A literal is split where a hex digit follows an escape, since "\x80b" would be read as one
    // longer escape. In "\xC3\xC3\xA9" the first lead is replaced alone, and C3 A9 then decodes as
    // (3 << 6) + 0x29 = 0xE9. A complete but forbidden sequence, such as the overlong C0 AF (0x2F,
    // a slash), costs one replacement for all its bytes, where many decoders give one for each
    // byte.
    const decode_case cases[] = {
        {"empty", "", u""},
        {"ascii", "a.txt", u"a.txt"},
        {"two byte", "\xC3\xA9", u"\u00E9"},
        {"three byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four byte gives a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"byte order mark is a character here",
         "\xEF\xBB\xBF"
         "A",
         u"\uFEFFA"},
        {"NUL is a character here", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"stray continuation",
         "\x80"
         "b",
         units({R, u'b'})},
        {"F8 never starts a sequence",
         "\xF8"
         "b",
         units({R, u'b'})},
        {"two bad bytes, two replacements", "\xFF\xFE", units({R, R})},
        {"bad continuation keeps the next character",
         "\xC3"
         "A",
         units({R, u'A'})},
        {"lead and its continuations are one",
         "\xE2\x82"
         "Z",
         units({R, u'Z'})},
        {"a lead cut by another lead", "\xC3\xC3\xA9", units({R, u'\u00E9'})},
        {"overlong slash", "\xC0\xAF", units({R})},
        {"overlong three byte", "\xE0\x80\xAF", units({R})},
        {"overlong four byte", "\xF0\x80\x80\xAF", units({R})},
        {"encoded high surrogate", "\xED\xA0\x80", units({R})},
        {"encoded low surrogate",
         "\xED\xBF\xBF"
         "x",
         units({R, u'x'})},
        {"past U+10FFFF", "\xF4\x90\x80\x80", units({R})},
        {"F7 lead past U+10FFFF", "\xF7\xBF\xBF\xBF", units({R})},
        {"cut at the end", "ab\xE2\x82", units({u'a', u'b', R})},
        {"lone lead at the end", "\xF0", units({R})},
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8_to_utf16(c.bytes), c.expected) << c.name;
}

TEST(Utf8ToUtf16, CallerNamesTheReplacementAndOutputIsAppended) {
    // The text already in out has to survive, which shows that the call appends. The bad FF and
    // the lead cut off by the end each turn into the caller's '?'.
    std::u16string out = u">";
    base::utf8_to_utf16(
        "a\xFF"
        "b\xC3",
        out, u'?');
    EXPECT_EQ(out, u">a?b?");
}

// Every prefix of a valid text decodes to its whole characters and, when the
// prefix ends inside one, a single replacement for the cut piece.
TEST(Utf8ToUtf16, EveryCutOfAValidTextEndsInOneReplacement) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // The characters take 1, 2, 3, 4 and 1 bytes. ends and whole run in parallel: the first
    // ends[k] bytes decode to whole[k], so a change to text means changing both.
    const std::size_t ends[] = {0, 1, 3, 6, 10, 11};  // where whole characters end
    const std::u16string whole[] = {
        u"", u"a", u"a\u00E9", u"a\u00E9\u20AC", u"a\u00E9\u20AC\U0001F600", u"a\u00E9\u20AC\U0001F600z"};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // k becomes the last character end not past the cut. For cut 8, ends[3] = 6 fits and
        // ends[4] = 10 does not, so the result is whole[3] plus one replacement for the two
        // leftover bytes of the four-byte character.
        std::size_t k = 0;
        while (k + 1 < std::size(ends) && ends[k + 1] <= cut) ++k;
        std::u16string expected = whole[k];
        if (cut != ends[k]) expected.push_back(R);
        EXPECT_EQ(base::utf8_to_utf16(std::string_view(text).substr(0, cut)), expected) << "cut at " << cut;
    }
}

TEST(Utf8Sequence, LengthsTellHowMuchEachPieceTakes) {
    using kind = base::utf8_sequence::kind;
    struct sequence_case {
        const char* name;
        std::string bytes;
        std::size_t at;
        kind what;
        char32_t code_point;
        // How far a caller moves on. E2 82 before Z takes 2, so Z is read next. At or past the end
        // it is 0, so a loop that advances by length has to stop there or it would never finish.
        std::size_t length;
    };
    const sequence_case cases[] = {
        {"ascii", "ab", 1, kind::valid, U'b', 1},
        {"pair", "x\xF0\x9F\x98\x80", 1, kind::valid, 0x1F600, 4},
        {"bad continuation stops before it",
         "\xE2\x82"
         "Z",
         0, kind::bad, 0, 2},
        {"overlong takes the whole sequence",
         "\xC0\xAF"
         "b",
         0, kind::bad, 0, 2},
        {"cut takes the rest", "\xF0\x9F\x98", 0, kind::cut, 0, 3},
        {"at the end", "ab", 2, kind::cut, 0, 0},
        {"past the end", "ab", 9, kind::cut, 0, 0},
    };
    for (const auto& c : cases) {
        const base::utf8_sequence s = base::read_utf8_sequence(c.bytes, c.at);
        EXPECT_EQ(s.what, c.what) << c.name;
        EXPECT_EQ(s.length, c.length) << c.name;
        // The zero code points in the bad and cut rows are only fillers and are not compared.
        if (c.what == kind::valid) {
            EXPECT_EQ(s.code_point, c.code_point) << c.name;
        }
    }
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesUnpairedSurrogates) {
    struct encode_case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    // A pair adds up as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83D DE00. A high surrogate
    // is replaced alone when no low one follows, and the next unit is looked at afresh, so in D83D
    // D83D DE00 the second high still finds its partner. EF BF BD is the replacement character in
    // UTF-8.
    const encode_case cases[] = {
        {"empty", u"", ""},
        {"one two three bytes", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high keeps the next unit", units({0xD83D, u'A'}),
         "\xEF\xBF\xBD"
         "A"},
        {"lone high at the end", units({u'x', 0xD83D}), "x\xEF\xBF\xBD"},
        {"lone low", units({0xDC00, u'B'}),
         "\xEF\xBF\xBD"
         "B"},
        {"high, then a pair", units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"low before high is no pair", units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"embedded NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf16_to_utf8(c.text), c.expected) << c.name;
}

TEST(Utf, EveryScalarValueRoundTrips) {
    std::u16string all;
    // Surrogates are left out, as they are no scalar values and would come back as replacements.
    // Joining everything into one string also puts NUL and U+FEFF in the middle of text, where
    // both must be kept.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) base::append_utf16(cp, all);
    const std::string bytes = base::utf16_to_utf8(all);
    EXPECT_EQ(base::utf8_to_utf16(bytes), all);
}

struct decode_case {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

TEST(TextToUtf16, EndsAtNulDropsALeadingBomAndShowsBadBytesAsQuestionMarks) {
    // Bad sequences are grouped as in the first table, but each gives '?'. Only a mark at the very
    // start is dropped; a later one stays as U+FEFF.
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
        // The full size is passed, so for "a\0b" the length is 3 and the function itself has to
        // stop at the NUL.
        base::text_to_utf16(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(TextToUtf16, NullInputGivesNothing) {
    std::u16string out;
    // A length of 5 beside the null pointer means that checking the length alone would go on to
    // read through it.
    base::text_to_utf16(nullptr, 5, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
