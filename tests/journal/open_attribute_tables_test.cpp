// Restart tables: open attribute entries, whole dumps in both layouts, and
// attribute names, in the regular and the carved table.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/decoders/open_attribute_tables.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using OpenAttributeTables = decoder_test;

// The 40-byte layout, with the type at 8. The MFT number takes six bytes at 16 and the value 3 the
// next two, so the decoder has to split them into separate columns.
bytes entry40(uint32_t type, uint64_t mft, uint64_t lsn) {
    bytes e(40, 0);
    put_le(e, 4, 4096, 4);
    put_le(e, 8, type, 4);
    put_le(e, 16, mft, 6);
    put_le(e, 22, 3, 2);
    put_le(e, 24, lsn, 8);
    return e;
}

// The same values at the places of the 44-byte layout: the MFT number moves to 8, the LSN to 16
// and the type to 28.
bytes entry44(uint32_t type, uint64_t mft, uint64_t lsn) {
    bytes e(44, 0);
    put_le(e, 8, mft, 6);
    put_le(e, 14, 3, 2);
    put_le(e, 16, lsn, 8);
    put_le(e, 28, type, 4);
    put_le(e, 40, 4096, 4);
    return e;
}

// Puts a 24-byte header before the entries. Size and count are written as given and need not match
// the entries, which lets the tests describe damaged tables.
bytes dump(uint16_t entry_size, uint16_t count, const std::vector<bytes>& entries) {
    bytes d(24, 0);
    put_le(d, 0, entry_size, 2);
    put_le(d, 2, count, 2);
    for (const auto& e : entries) d.insert(d.end(), e.begin(), e.end());
    return d;
}

// A key is the entry's offset in the dump, 24 plus the index times the entry size: the third
// 40-byte entry gives 24 + 80 = 0x0068, the second 44-byte one 24 + 44 = 0x0044. Types appear as
// hex in storage order, so 0x80 reads 0x80000000.
TEST_F(OpenAttributeTables, DumpLayoutsAndKeys) {
    struct row {
        const char* what;
        bytes data;
        bool carved;
        size_t rows;
        const char* last_key;
        const char* first_type;
    };
    // The first entry of a 44-byte table starts with a zero field and has no
    // type name at 32.
    const bytes e40 = entry40(0x80, 40, 5000);
    const bytes e44 = entry44(0xA0, 41, 5000);
    // Offset 32 is byte 8 of the first entry. A known type there keeps the 40-byte layout even
    // with entry size 44, though keys still advance by 44. With two entries and count 5000, the
    // regular table stops at two rows; the carved one gets a third at 0x0068, exactly the data's
    // length.
    const row rows[] = {
        {"three 40-byte entries", dump(40, 3, {e40, e40, e40}), false, 3, "0x0068", "0x80000000"},
        {"44-byte fallback", dump(44, 2, {e44, e44}), false, 2, "0x0044", "0xa0000000"},
        {"known type at 32 stays 40 bytes", dump(44, 2, {e40, e40}), false, 2, "0x0044", "0x80000000"},
        {"count 0 still gives the first", dump(40, 0, {e40}), false, 1, "0x0018", "0x80000000"},
        {"count beyond the data stops at its end", dump(40, 5000, {e40, e40}), false, 2, "0x0040", "0x80000000"},
        {"entry size 0 stops", dump(0, 100, {e40}), false, 1, "0x0018", "0x80000000"},
        {"carved, count beyond the data", dump(40, 5000, {e40, e40}), true, 3, "0x0068", "0x80000000"},
        {"carved, three entries", dump(40, 3, {e40, e40, e40}), true, 3, "0x0068", "0x80000000"},
    };
    for (const auto& r : rows) {
        // Both tables must be empty before each row, or the row counts would add up.
        SetUp();
        state.v.rec.current_lsn = 7000;
        if (r.carved) decode_open_attribute_table_2(r.data, 1);
        else decode_open_attribute_table(r.data, 1);
        const auto& table = r.carved ? state.v.carved_open_attributes : state.v.open_attributes;
        const auto& keys = r.carved ? state.v.carved_open_attribute_keys : state.v.open_attribute_keys;
        ASSERT_EQ(table.size(), r.rows) << r.what;
        EXPECT_EQ(keys.size(), r.rows) << r.what;
        EXPECT_EQ(table.rbegin()->second[0], r.last_key) << r.what;
        EXPECT_EQ(table.begin()->second[0], "0x0018") << r.what;
        EXPECT_EQ(table.begin()->second[5], r.first_type) << r.what;
        // The lookup gives the row's index, so the last key maps to one less than the count.
        EXPECT_EQ(open_attribute_row_key(keys, r.last_key), static_cast<int64_t>(r.rows - 1)) << r.what;
        // Only the regular table records the LSN of its dump; carving leaves it at 0.
        EXPECT_EQ(state.v.open_attribute_dump_lsn, r.carved ? 0u : 7000u) << r.what;
    }
}

TEST_F(OpenAttributeTables, RowColumnsOfBothLayouts) {
    decode_open_attribute_table(dump(40, 1, {entry40(0x80, 0x123, 99)}), 1);
    // This refers to a row inside the shared state, so its checks must come before the next SetUp.
    const auto& r40 = state.v.open_attributes.at(0);
    EXPECT_EQ(r40[7], "291");
    EXPECT_EQ(r40[8], "3");
    EXPECT_EQ(r40[9], "99");
    EXPECT_EQ(r40[3], "4096");
    // Column 13 tells the layouts apart: 0 for 40 bytes, 1 for 44.
    EXPECT_EQ(r40[13], "0");
    SetUp();
    decode_open_attribute_table(dump(44, 1, {entry44(0x90, 0x124, 98)}), 1);
    const auto& r44 = state.v.open_attributes.at(0);
    EXPECT_EQ(r44[5], "0x90000000");
    EXPECT_EQ(r44[7], "292");
    EXPECT_EQ(r44[9], "98");
    EXPECT_EQ(r44[13], "1");
}

// Entries fall at 0x18 and 0x8018; the third would be at 0x10018, which needs five digits. So the
// count of 4 yields two rows, each key six characters long with its prefix.
TEST_F(OpenAttributeTables, KeysStopBelowFiveDigits) {
    // A large entry size: the next entry would lie past offset 0xFFFF.
    bytes data = dump(0x8000, 4, {entry40(0x80, 1, 1)});
    data.resize(0xFFF0, 0);
    decode_open_attribute_table_2(data, 1);
    for (const auto& [key, row] : state.v.carved_open_attributes) EXPECT_EQ(row[0].size(), 6u) << key;
    EXPECT_EQ(state.v.carved_open_attributes.size(), 2u);
}

// The two target bytes form the key in their given order, so 00 40 becomes 0x0040. The entry's
// length selects the layout, and the result is the row index, or -1 for a length such as 41, which
// adds no row.
TEST_F(OpenAttributeTables, OpenNonresidentAttribute) {
    state.v.rec.target_attribute = {0x00, 0x40};
    EXPECT_EQ(decode_open_nonresident_attribute(entry40(0x80, 60, 10)), 0);
    EXPECT_EQ(state.v.rec.current_mft_number, 60);
    EXPECT_EQ(state.v.remembered_mft_number, 60);
    // Set by hand to show that rewriting the row for the same target keeps the name column.
    state.v.open_attributes[0][12] = "$J";
    EXPECT_EQ(decode_open_nonresident_attribute(entry44(0xA0, 61, 11)), 0) << "same target: same row";
    EXPECT_EQ(state.v.open_attributes.size(), 1u);
    EXPECT_EQ(state.v.open_attributes[0][7], "61");
    EXPECT_EQ(state.v.open_attributes[0][12], "$J") << "the name stays";
    EXPECT_EQ(state.v.open_attributes[0][0], "0x0040");

    state.v.rec.target_attribute = {0x01, 0x40};
    EXPECT_EQ(decode_open_nonresident_attribute(entry40(0x80, 62, 12)), 1);
    EXPECT_EQ(open_attribute_row_key(state.v.open_attribute_keys, "0x0140"), 1);
    bytes odd(41, 0);
    EXPECT_EQ(decode_open_nonresident_attribute(odd), -1);
    EXPECT_EQ(state.v.open_attributes.size(), 2u);

    // "0x0040" is not a prefix match for "0x00400": keys are exact.
    EXPECT_EQ(open_attribute_row_key(state.v.open_attribute_keys, "0x004"), -1);

    // The carved table counts its own rows, so this first entry gets index 0 although the regular
    // table already holds two.
    state.v.rec.target_attribute = {0x00, 0x68};
    EXPECT_EQ(decode_open_nonresident_attribute_2(entry40(0xA0, 63, 13)), 0);
    EXPECT_EQ(state.v.rec.target_text, "$INDEX_ALLOCATION");
    EXPECT_EQ(state.v.carved_open_attributes.size(), 1u);
}

TEST_F(OpenAttributeTables, AttributeNamesDump) {
    bytes names;
    // Appends one item: the key offset, the name's length in bytes without its terminator, the
    // UTF-16 name and a two-byte zero. "$I30" has length 8.
    const auto item = [&](uint16_t offset, const std::u16string& name) {
        const bytes n = utf16le(name);
        bytes i(4);
        put_le(i, 0, offset, 2);
        put_le(i, 2, n.size(), 2);
        names.insert(names.end(), i.begin(), i.end());
        names.insert(names.end(), n.begin(), n.end());
        names.push_back(0);
        names.push_back(0);
    };
    item(0x40, u"$I30");
    // U+0141 is stored as 41 01, and its low byte 0x41 is the letter A.
    item(0x18, u"$J\u0141");
    item(0x99, u"none");
    decode_attribute_names_dump(names);
    EXPECT_TRUE(state.v.open_attributes.empty()) << "no rows: nothing named";

    // The two rows have keys 0x0018 and 0x0040, so the items match them in reverse order. The item
    // for 0x99 finds no row and must not create one.
    decode_open_attribute_table(dump(40, 2, {entry40(0x80, 1, 1), entry40(0xA0, 2, 2)}), 1);
    decode_attribute_names_dump(names);
    EXPECT_EQ(state.v.open_attributes[1][12], "$I30");
    EXPECT_EQ(state.v.open_attributes[0][12], "$JA") << "each unit keeps its low byte";
    EXPECT_EQ(state.v.open_attributes.size(), 2u);
}

}  // namespace
