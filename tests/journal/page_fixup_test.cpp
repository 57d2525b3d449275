/*
 * Checks that apply_fixup restores the sector tails saved by protect_page and refuses pages whose
 * tails or array do not fit. Tests start from a patterned page and protect it; the rejection test
 * then damages one thing per row and also checks that a refused page leaves the output as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "journal/core/page_fixup.h"
#include "journal_builders.h"

using namespace zentrel;
using journal_test::bytes;

namespace {

// Every sector ends in F5 FC under this pattern, which differs from the sequence numbers used, so
// a tail left unrestored shows up.
bytes patterned_page() {
    bytes page(4096);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(page.data(), "RCRD", 4);
    return page;
}

TEST(PageFixup, RestoresEverySectorTail) {
    const bytes original = patterned_page();
    bytes page = original;
    journal_test::protect_page(page, 0x4242);
    journal_page fixed;
    ASSERT_TRUE(apply_fixup(page, fixed));
    for (size_t i = 0; i < 4096; ++i) {
        // Protection itself rewrites these bytes: array offset and count below 8, and nine
        // two-byte entries from 40 to 57.
        const bool header_field = i < 8 || (i >= 40 && i < 58);
        if (!header_field) {
            ASSERT_EQ(fixed[i], original[i]) << i;
        }
    }
}

TEST(PageFixup, RejectsTornShortAndMalformedPages) {
    const struct {
        const char* name;
        std::function<void(bytes&)> damage;
    } rows[] = {
        {"tail of sector 8 differs", [](bytes& p) { p[4095] ^= 1; }},
        {"tail of sector 1 differs", [](bytes& p) { p[510] ^= 0x80; }},
        {"shorter than a page", [](bytes& p) { p.resize(4000); }},
        {"count 0", [](bytes& p) { journal_test::put_le(p, 6, 0, 2); }},
        {"fewer than nine entries", [](bytes& p) { journal_test::put_le(p, 6, 8, 2); }},
        {"array offset above 0x7fff", [](bytes& p) { journal_test::put_le(p, 4, 0x8000, 2); }},
        {"array cut at the page end", [](bytes& p) { journal_test::put_le(p, 4, 4090, 2); }},
        {"empty", [](bytes& p) { p.clear(); }},
    };
    for (const auto& r : rows) {
        bytes page = patterned_page();
        journal_test::protect_page(page, 0x0101);
        // Damage follows protection, so each page has exactly the named defect. A count of 8, for
        // instance, leaves the last sector without a saved tail.
        r.damage(page);
        journal_page fixed{};
        // A marker in the output that would be lost if a failing call wrote there.
        fixed[100] = 0x5A;
        EXPECT_FALSE(apply_fixup(page, fixed)) << r.name;
        EXPECT_EQ(fixed[100], 0x5A) << r.name << ": output untouched";
    }
}

TEST(PageFixup, MoreThanNineEntriesIsFine) {
    bytes page = patterned_page();
    journal_test::protect_page(page, 0x0007);
    // Eight sectors need nine entries; a larger count is accepted and the surplus ignored.
    journal_test::put_le(page, 6, 20, 2);
    journal_page fixed;
    EXPECT_TRUE(apply_fixup(page, fixed));
}

}  // namespace
