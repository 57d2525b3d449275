// Target resolution: MFT numbers from the record's position, the carry rules
// and the stream names of open attribute rows.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/target_resolution.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using TargetResolution = decoder_test;

// Stores the position the way the record holds it, low byte first: vcn 0x12 becomes 12 00 00 00
// and cluster -2 becomes FE FF. Only the first four bytes of target_vcn are written, so anything
// else in it stays as SetUp left it.
void set_position(uint32_t vcn, int16_t cluster) {
    auto& rec = state.v.rec;
    for (int i = 0; i < 4; ++i) rec.target_vcn[static_cast<size_t>(i)] = static_cast<uint8_t>(vcn >> (8 * i));
    // The cast to uint16_t comes before the shift so that a negative index gives its plain high
    // byte.
    rec.cluster_index = {static_cast<uint8_t>(cluster), static_cast<uint8_t>(static_cast<uint16_t>(cluster) >> 8)};
}

TEST_F(TargetResolution, MftNumberFromPosition) {
    struct row {
        uint32_t vcn;
        int16_t cluster;
        int64_t mft;
    };
    // The expected numbers fit vcn * 4 + cluster / 2, with the division dropping the remainder:
    // 0x12 is 18, so 72, and cluster 3 adds 1. Both parts are signed: cluster -2 takes one off,
    // and 0xFFFFFFFF counts as -1, giving -4.
    const row rows[] = {{0x12, 0, 72}, {0x12, 1, 72},       {0x12, 2, 73}, {0x12, -2, 71},
                        {0x12, 3, 73}, {0xFFFFFFFF, 0, -4}, {0, 7, 3}};
    for (const auto& r : rows) {
        // gtest runs SetUp once per test, not per row. The rows share one global state, so each
        // starts with its own call.
        SetUp();
        state.v.rec.redo_operation = initialize_file_record_segment;
        set_position(r.vcn, r.cluster);
        resolve_target();
        EXPECT_EQ(state.v.rec.current_mft_number, r.mft) << r.vcn << "/" << r.cluster;
    }
}

TEST_F(TargetResolution, CarryRules) {
    struct row {
        const char* what;
        uint16_t redo, undo;
        // Decides the UpdateNonResidentValue rows: after an open the record uses its own position,
        // after update_resident_value it takes the remembered number.
        int32_t previous_redo;
        uint64_t previous_lsn;
        uint64_t carving;
        // Expected values after the call. The three starting points differ (position 8, remembered
        // 50, anchor 3), so a result shows which source was used. A record with its own number
        // moves both carried values to 8; one that follows, is unknown or is carved leaves them at
        // 50 and 3.
        int64_t mft, remembered, anchor;
    };
    // Position gives 8; the remembered number before the record is 50.
    const row rows[] = {
        {"own: InitializeFileRecordSegment", initialize_file_record_segment, noop, -1, 1, 0, 8, 8, 8},
        {"own: Noop with an undo", noop, add_index_entry_root, -1, 1, 0, 8, 8, 8},
        {"Noop/Noop with a previous LSN: unknown", noop, noop, -1, 1, 0, -1, 50, 3},
        {"UpdateNonResidentValue after an open: own", update_nonresident_value, noop, open_nonresident_attribute, 1, 0,
         8, 8, 8},
        {"UpdateNonResidentValue follows", update_nonresident_value, noop, update_resident_value, 1, 0, 50, 50, 3},
        {"AddIndexEntryAllocation follows", add_index_entry_allocation, noop, -1, 1, 0, 50, 50, 3},
        {"AddIndexEntryAllocation without a previous LSN", add_index_entry_allocation, noop, -1, 0, 0, -1, 50, 3},
        {"CommitTransaction: unknown", commit_transaction, noop, -1, 1, 0, -1, 50, 3},
        {"carved own keeps its position", initialize_file_record_segment, noop, -1, 1, 1, 8, 50, 3},
        {"carved follows: unknown", add_index_entry_allocation, noop, -1, 1, 1, -1, 50, 3},
    };
    for (const auto& r : rows) {
        SetUp();
        state.v.remembered_mft_number = 50;
        state.v.anchor_mft_number = 3;
        state.v.previous_redo_operation = r.previous_redo;
        state.v.carving_depth = r.carving;
        auto& rec = state.v.rec;
        rec.redo_operation = r.redo;
        rec.undo_operation = r.undo;
        rec.previous_lsn = r.previous_lsn;
        // Vcn 2 with cluster 0 is 2 * 4 = 8.
        set_position(2, 0);
        resolve_target();
        EXPECT_EQ(rec.current_mft_number, r.mft) << r.what;
        EXPECT_EQ(state.v.remembered_mft_number, r.remembered) << r.what;
        EXPECT_EQ(state.v.anchor_mft_number, r.anchor) << r.what;
    }
}

TEST_F(TargetResolution, OpenAttributeRows) {
    struct row {
        const char* what;
        uint64_t lsn;
        const char* lsn_column;
        const char* name;
        const char* target;
        int64_t saved;
    };
    // The dump LSN is 5000 and the comparison is strict: 5000 itself finds no row, 5001 does. An
    // unnamed stream gives the bare type label, without a colon.
    const row rows[] = {
        {"at the dump LSN: not resolved", 5000, "10", "$J", "", 0},
        {"after the dump", 5001, "10", "$J", "$DATA:$J", 77},
        {"unnamed", 5001, "10", "", "$DATA", 77},
        {"column 9 zero", 5001, "0", "$J", "", 0},
    };
    for (const auto& r : rows) {
        SetUp();
        auto& v = state.v;
        v.open_attribute_dump_lsn = 5000;
        // Column 5 holds the type, 7 the MFT number, 9 the LSN and 12 the stream name. The map
        // entry below must point at this row's index, since lookup goes through the key text.
        v.open_attributes[0] = {"0x0040", "",  "",           "", "-", "0x80000000", "",
                                "77",     "1", r.lsn_column, "", "-", r.name,       "0"};
        v.open_attribute_keys["0x0040"] = 0;
        auto& rec = v.rec;
        rec.current_lsn = r.lsn;
        rec.previous_lsn = 1;
        rec.redo_operation = update_nonresident_value;
        // These bytes are in printed order, high byte first, so they match the key "0x0040".
        rec.target_attribute = {0x00, 0x40};
        // The position alone would give 4, which keeps it apart from the row's 77.
        set_position(1, 0);
        // Must run before resolve_target, which works from the open_attribute_key this call leaves
        // in the record.
        look_up_open_attribute();
        resolve_target();
        EXPECT_EQ(rec.target_text, r.target) << r.what;
        EXPECT_EQ(rec.saved_mft_number, r.saved) << r.what;
        if (r.saved) {
            EXPECT_EQ(rec.current_mft_number, 77) << r.what << ": UpdateNonResidentValue takes the row's";
        }
    }
}

TEST_F(TargetResolution, RecordZeroLooksTheRowUpWhateverTheDumpLsn) {
    // A record whose number is 0 gets the stream of its row even at or
    // before the dump; $DATA rows are not taken this way.
    for (const auto& [type, expected] : {std::pair{"0x90000000", "$INDEX_ROOT:$I30"}, std::pair{"0x80000000", ""}}) {
        SetUp();
        auto& v = state.v;
        v.open_attribute_dump_lsn = 5000;
        v.open_attributes[0] = {"0x0040", "", "", "", "-", type, "", "7", "1", "10", "", "-", "$I30", "0"};
        v.open_attribute_keys["0x0040"] = 0;
        v.rec.current_lsn = 4000;
        v.rec.redo_operation = add_index_entry_root;
        v.rec.target_attribute = {0x00, 0x40};
        // Position 0/0 yields number 0, the case that makes resolve_target look for the row
        // itself.
        set_position(0, 0);
        look_up_open_attribute();
        // LSN 4000 lies before the dump, so the ordinary lookup finds nothing; the key checked
        // further down therefore comes from resolve_target.
        EXPECT_EQ(v.rec.open_attribute_key, -1);
        resolve_target();
        EXPECT_EQ(v.rec.target_text, expected) << type;
        EXPECT_EQ(v.rec.open_attribute_key, 0) << type;
        // Only the stream name is borrowed: the number stays 0 and does not become the row's 7.
        EXPECT_EQ(v.rec.current_mft_number, 0) << type;
    }
}

// A matching row exists for 0x0018, yet it must not be chosen. 0x0118 shares only the low byte
// with that key and must not match either.
TEST_F(TargetResolution, ExcludedTargetsAndExactKeys) {
    auto& v = state.v;
    v.open_attributes[0] = {"0x0018", "", "", "", "-", "0x90000000", "", "7", "1", "10", "", "-", "$I30", "0"};
    v.open_attribute_keys["0x0018"] = 0;
    v.rec.current_lsn = 10;
    v.rec.target_attribute = {0x00, 0x18};
    look_up_open_attribute();
    EXPECT_EQ(v.rec.open_attribute_key, -1) << "0x0018 is the first entry's offset";
    v.rec.target_attribute = {0x01, 0x18};
    look_up_open_attribute();
    EXPECT_EQ(v.rec.open_attribute_key, -1);
}

// Uses plain TEST, so no SetUp runs here, and the test sets and clears target_text itself.
TEST(AttributeLabels, TypeLabelsAndNames) {
    const std::pair<bytes, const char*> rows[] = {
        {{0x80, 0x00}, "DATA"},
        {{0x00, 0x01}, "LOGGED_UTILITY_STREAM"},
        {{0x90, 0x01}, ""},
        {{0x10, 0x00}, "STANDARD_INFORMATION"},
        {{0xF0, 0x00}, "PROPERTY_SET"},
        {{0x18, 0x00}, ""},
        {{0x80}, ""},
        {{0x00, 0x00}, ""},
    };
    // Type codes are two bytes, low byte first: 00 01 is 0x0100. Both bytes count, so 90 01 has no
    // label although 90 00 would be an index root, and a single byte gives an empty label.
    for (const auto& [data, label] : rows) EXPECT_EQ(attribute_type_label(data), label);
    state.v.rec.target_text = "$INDEX_ROOT";
    bytes name = utf16le(u"$I30");
    // Adds a zero UTF-16 unit and a further character, which must be cut off.
    name.insert(name.end(), {0, 0, 'x', 0});
    // The name comes back as raw UTF-16 bytes. The cut is made on whole units: the zero high byte
    // of the last '0' stays, giving 8 bytes and not 7. Explicit lengths are needed because the
    // literals contain zero bytes.
    EXPECT_EQ(append_attribute_name(name), std::string("$\0I\0003\0000\0", 8));
    // 11 bytes of label, one colon and 8 bytes of name make 20.
    EXPECT_EQ(state.v.rec.target_text, std::string("$INDEX_ROOT:$\0I\0003\0000\0", 20));
    state.v.rec.target_text.clear();
    // Empty text counts as all digits, so a caller that needs a number must check for empty
    // separately.
    EXPECT_TRUE(is_all_digits(""));
    EXPECT_TRUE(is_all_digits("0123"));
    EXPECT_FALSE(is_all_digits("12a"));
    // A byte above 0x7F, negative where char is signed, must not pass as a digit.
    EXPECT_FALSE(is_all_digits("\xB9"));
}

}  // namespace
