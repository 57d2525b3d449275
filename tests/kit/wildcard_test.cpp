/*
 * Checks the wildcard matcher, which returns 0 when the pattern covers the whole text and -1
 * otherwise. A table covers the pattern characters and case sensitivity, and a second test checks
 * the length argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/wildcard.h"

namespace {

int match(const std::u16string& pattern, const std::u16string& text) {
    return kit::wildcard_match(pattern.c_str(), text.c_str(), text.size());
}

TEST(WildcardMatch, Patterns) {
    struct row {
        std::u16string pattern, text;
        int expected;
    };
    // A question mark needs exactly one character, and a star may match none. A hyphen placed
    // first in a set, or right after ^, stands for itself. An unclosed set matches nothing.
    const row rows[] = {
        {u"res:*", u"res:app_icon.ico", 0},
        {u"res:*", u"res:", 0},
        {u"res:*", u"RES:x", -1},
        {u"res:*", u"xres:y", -1},
        {u"this://app/*", u"this://app/main.htm", 0},
        {u"a?c", u"abc", 0},
        {u"a?c", u"ac", -1},
        {u"v#", u"v7", 0},
        {u"v#", u"vx", -1},
        {u"[^0-9]", u"a", 0},
        {u"[^0-9]", u"5", -1},
        {u"[a-c]x", u"bx", 0},
        {u"[-a]", u"-", 0},
        {u"[^-]", u"-", -1},
        {u"*.jpg", u"photo.jpg", 0},
        {u"*.jpg", u"photo.jpeg", -1},
        {u"a*b*c", u"aXXbYYc", 0},
        {u"abc", u"abcd", -1},
        {u"[abc", u"a", -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(match(r.pattern, r.text), r.expected)
            << std::string(r.pattern.begin(), r.pattern.end()) << " vs " << std::string(r.text.begin(), r.text.end());
}

TEST(WildcardMatch, LengthBoundsTheText) {
    const std::u16string text = u"res:abc";
    // With length 5 the matcher sees just "res:a", although the buffer goes on and has no NUL
    // there.
    EXPECT_EQ(kit::wildcard_match(u"res:a", text.c_str(), 5), 0);
    EXPECT_EQ(kit::wildcard_match(u"res:abc", text.c_str(), 5), -1);
}

}  // namespace
