// $I30 index entries: the acceptance checks, the buffer walk and what an
// accepted entry leaves behind.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/core/byte_fields.h"
#include "journal/core/log_record_header.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/i30_entries.h"
#include "journal/decoders/index_root.h"
#include "journal/decoders/reparse_tag_names.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using I30Entries = decoder_test;

// Builds index entries from a spec whose defaults are acceptable, runs them through
// decode_i30_buffer and checks the three places a name can go: the table of found files, the list
// of deleted files and the result callback. An accepted name is stored at once, but it reaches the
// callback only if it came from the undo data of a delete record and report_deleted_files is
// called afterwards. The cases share one parse state, which SetUp renews between rows. Further
// tests cover entry sizes, the end of a walk, index roots and the names of reparse tags.
struct acceptance_row {
    const char* what;
    void (*change)(index_entry_spec&);
    // The return value of decode_i30_buffer for a buffer holding just this entry.
    bool accepted;
    // Also tells whether the entry is stored. A DOS name is the case where the two flags differ:
    // it is valid, yet neither stored nor reported.
    bool reported;
};

// Each row changes one property of a good entry, so a failure points to a single rule. The parent
// rows mark the edges: 5, the root folder, and 11 pass, while 4, 6 and 10 do not.
TEST_F(I30Entries, AcceptanceRules) {
    const acceptance_row rows[] = {
        {"plain WIN32 name", [](index_entry_spec&) {}, true, true},
        {"MFT number 0", [](index_entry_spec& e) { e.file = 0; }, false, false},
        {"file sequence 0", [](index_entry_spec& e) { e.file_sequence = 0; }, false, false},
        {"parent 5 (root)", [](index_entry_spec& e) { e.parent = 5; }, true, true},
        {"parent 4", [](index_entry_spec& e) { e.parent = 4; }, false, false},
        {"parent 6", [](index_entry_spec& e) { e.parent = 6; }, false, false},
        {"parent 10", [](index_entry_spec& e) { e.parent = 10; }, false, false},
        {"parent 11", [](index_entry_spec& e) { e.parent = 11; }, true, true},
        {"parent 0", [](index_entry_spec& e) { e.parent = 0; }, false, false},
        {"parent sequence 0", [](index_entry_spec& e) { e.parent_sequence = 0; }, false, false},
        {"MFT change time 2^63", [](index_entry_spec& e) { e.times[2] = uint64_t{1} << 63; }, false, false},
        {"creation time 2^63", [](index_entry_spec& e) { e.times[0] = ~uint64_t{0}; }, false, false},
        {"access time 2^63", [](index_entry_spec& e) { e.times[3] = uint64_t{1} << 63; }, false, false},
        {"time 0 is a valid date", [](index_entry_spec& e) { e.times[2] = 0; }, true, true},
        {"allocated below real",
         [](index_entry_spec& e) {
             e.allocated = 10;
             e.real = 11;
         },
         false, false},
        {"namespace POSIX", [](index_entry_spec& e) { e.name_space = 0; }, true, true},
        {"namespace DOS", [](index_entry_spec& e) { e.name_space = 2; }, true, false},
        {"namespace DOS+WIN32", [](index_entry_spec& e) { e.name_space = 3; }, true, true},
        {"namespace 4", [](index_entry_spec& e) { e.name_space = 4; }, false, false},
        {"empty name", [](index_entry_spec& e) { e.name.clear(); }, false, false},
        {"name starting with NUL",
         [](index_entry_spec& e) {
             e.name = u"\0ab";
             // The literal begins with its own terminator and assigns as an empty name; resize
             // makes it three NUL units. The entry thus has a length of 3 and is refused for its
             // first unit, not for being empty.
             e.name.resize(3);
         },
         false, false},
    };
    for (const auto& r : rows) {
        SetUp();
        index_entry_spec spec;
        r.change(spec);
        const bytes entry = make_index_entry(spec);
        // The undo data of a deletion, so an accepted name is reported.
        state.v.rec.redo_operation = delete_index_entry_root;
        testing::internal::CaptureStderr();
        EXPECT_EQ(decode_i30_buffer(entry, false, 0), r.accepted) << r.what;
        // Deleted names are held back until the parse ends, so without this call the callback
        // would see nothing.
        report_deleted_files();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found.names.size(), r.reported ? 1u : 0u) << r.what;
        EXPECT_EQ(state.v.found_files.size(), r.reported ? 1u : 0u) << r.what;
    }
}

TEST_F(I30Entries, ReportedValues) {
    index_entry_spec spec;
    // The record number needs more than 32 bits; a four-byte read would lose the leading 0x12.
    spec.file = 0x0000123456789A;
    spec.file_sequence = 7;
    spec.parent = 0x2A;
    spec.name = u"a|b";
    spec.real = 12345;
    spec.allocated = 16384;
    // The reported time is the MFT change time, the third of the four. The 1234 units of 100 ns
    // appear as the last digits of .0001234.
    spec.times[2] = 127'000'000'000'000'000 + 1234;  // 1234 units below the millisecond
    state.v.rec.redo_operation = delete_index_entry_allocation;
    ASSERT_TRUE(decode_i30_buffer(make_index_entry(spec), false, 0));
    report_deleted_files();
    ASSERT_EQ(found.names.size(), 1u);
    const auto& n = found.names[0];
    EXPECT_EQ(n.name, u"a:b") << "the bar becomes a colon";
    EXPECT_EQ(n.reference, std::to_string(0x0000123456789A));
    EXPECT_EQ(n.parent, "42");
    EXPECT_EQ(n.size, "12345");
    EXPECT_EQ(n.time, "2003-06-13 17:46:40.0001234");
    // The key joins file number, parent number and name with plus signs. The length 6 is given
    // because a string built from the bare literal would end at the first NUL.
    const std::string key = std::to_string(0x0000123456789A) + "+42+" + std::string("a\0:\0b\0", 6);
    ASSERT_EQ(state.v.found_files.count(key), 1u) << "the key keeps the name's NUL bytes";
}

TEST_F(I30Entries, OnlyTheUndoOfADeleteRecordNamesADeletedFile) {
    // Creations, renames' new names and index buffer images carry entries
    // of live files; the undo of a delete-index-entry record is the name removed.
    struct op_row {
        uint16_t redo_operation;
        uint64_t redo_flag;
        bool deleted;
    };
    // Both conditions must hold for a deletion: the redo operation deletes an index entry and the
    // data is the undo half. The third row has the right operation but redo data, so it does not
    // count.
    const op_row rows[] = {
        {delete_index_entry_root, 0, true},        {delete_index_entry_allocation, 0, true},
        {delete_index_entry_allocation, 1, false}, {add_index_entry_root, 0, false},
        {add_index_entry_allocation, 1, false},    {update_nonresident_value, 0, false},
        {write_end_of_index_buffer, 0, false},     {noop, 0, false},
    };
    for (const auto& r : rows) {
        SetUp();
        state.v.rec.redo_operation = r.redo_operation;
        ASSERT_TRUE(decode_i30_buffer(make_index_entry({}), false, r.redo_flag));
        EXPECT_EQ(state.v.deleted_files.size(), r.deleted ? 1u : 0u) << r.redo_operation << "/" << r.redo_flag;
        EXPECT_EQ(state.v.found_files.size(), 1u) << "every accepted name is stored";
    }
    // Outside report mode 0 no index entry is kept as deleted.
    SetUp();
    state.report_mode = 1;
    state.v.rec.redo_operation = delete_index_entry_root;
    decode_i30_buffer(make_index_entry({}), false, 0);
    EXPECT_TRUE(state.v.deleted_files.empty());
}

TEST_F(I30Entries, WholeMillisecondsGetFourZeroDigits) {
    // A millisecond is 10'000 units of 100 ns. The text always has seven decimals, three for the
    // milliseconds and four for the rest, so 10'000 units read .0010000.
    EXPECT_EQ(index_time_text(127'000'000'000'000'000), "2003-06-13 17:46:40.0000000");
    EXPECT_EQ(index_time_text(127'000'000'000'010'000), "2003-06-13 17:46:40.0010000");
}

TEST_F(I30Entries, BufferWalk) {
    // Three good entries, then one whose parent is 7: three reports, true.
    index_entry_spec a, b, c, bad;
    a.name = u"one", b.name = u"two", c.name = u"three";
    a.file = 41, b.file = 42, c.file = 43;
    // Parent 7 lies in the refused range from 6 to 10, which ends the walk; the entries accepted
    // before it still make the result true.
    bad.parent = 7;
    const bytes buffer =
        make_index_buffer({make_index_entry(a), make_index_entry(b), make_index_entry(c), make_index_entry(bad)});
    EXPECT_TRUE(decode_i30_buffer(buffer, true, 1));
    EXPECT_EQ(state.v.found_files.size(), 3u);
    EXPECT_TRUE(found.names.empty()) << "a buffer image names live files";
    EXPECT_EQ(state.v.rec.current_mft_number, 5) << "redo data: the parent folder's number";
    EXPECT_EQ(state.v.remembered_mft_number, 5);
    EXPECT_EQ(state.v.rec.target_text, "$INDEX_ALLOCATION");

    // A first entry with MFT number 0: false, nothing.
    SetUp();
    bad.file = 0;
    // The good entry behind the refused one is not reached, since the walk does not skip over an
    // entry it refuses.
    EXPECT_FALSE(decode_i30_buffer(make_index_buffer({make_index_entry(bad), make_index_entry(a)}), true, 1));
    EXPECT_TRUE(state.v.found_files.empty());
}

TEST_F(I30Entries, UndoDataLeavesTheRecordState) {
    // Values the entry does not contain, so any write by the undo path would show.
    state.v.rec.current_mft_number = 77;
    state.v.rec.target_text = "x";
    EXPECT_TRUE(decode_i30_buffer(make_index_buffer({make_index_entry({})}), true, 0));
    EXPECT_EQ(state.v.rec.current_mft_number, 77);
    EXPECT_EQ(state.v.rec.target_text, "x");
    EXPECT_EQ(state.v.found_files.size(), 1u);
}

TEST_F(I30Entries, EntrySizesAndMargins) {
    struct row {
        uint16_t flags;
        size_t name_units;
        uint64_t size;
    };
    // An entry takes 16 header bytes, 66 fixed bytes and two for each name unit, rounded up to 8,
    // plus 8 when flag bit 0 announces a child node. Three units give 88, four give 90 and so 96;
    // flags 3 with one unit give 84, then 88 + 8 = 96.
    const row rows[] = {{0, 3, 88}, {1, 3, 96}, {0, 4, 96}, {3, 1, 96}};
    for (const auto& r : rows) {
        index_entry_spec spec;
        spec.flags = r.flags;
        spec.name = std::u16string(r.name_units, u'x');
        i30_entry e;
        ASSERT_TRUE(read_i30_entry(make_index_entry(spec), 0, true, e));
        EXPECT_EQ(e.size, r.size) << r.flags << " " << r.name_units;
    }
    // In the root form, a second entry is read only when 64 bytes remain
    // beyond its start.
    index_entry_spec one, two;
    one.name = u"abc", two.name = u"def";
    two.file = 41;
    bytes root = make_index_entry(one);  // 88 bytes
    const bytes second = make_index_entry(two);
    root.insert(root.end(), second.begin(), second.end());
    // Cuts or zero-fills the two entries to the given length and returns how many names a fresh
    // state stores.
    const auto run = [&](size_t length) {
        SetUp();
        bytes data = root;
        data.resize(length, 0);
        decode_i30_buffer(data, false, 0);
        return state.v.found_files.size();
    };
    // The second entry starts at E = 88. With 152 bytes, 88 + 64 is not below the size. With 153
    // it is read, but its name starts 82 bytes in and only 65 bytes are there. The count is 1 both
    // times, for different reasons.
    EXPECT_EQ(run(88 + 0x40), 1u) << "E + 0x40 not below the size: stop";
    EXPECT_EQ(run(88 + 0x41), 1u) << "read short: the name is cut, entry rejected";
    EXPECT_EQ(run(88 + 88), 2u);
}

TEST_F(I30Entries, IndexRoot) {
    bytes value(32, 0);
    put_le(value, 0, 0x30, 4);
    const bytes entry = make_index_entry({});
    value.insert(value.end(), entry.begin(), entry.end());
    value.resize(value.size() + 16, 0);
    EXPECT_TRUE(decode_index_root(value, 0));
    EXPECT_EQ(state.v.found_files.size(), 1u);

    bytes large = value;
    // The index header starts at 16 and its flags lie 12 bytes further, at 28.
    large[28] = 0x01;
    EXPECT_FALSE(decode_index_root(large, 0)) << "entries live in INDX buffers";
    bytes other = value;
    // The first field is the type of the indexed attribute. Only 0x30, $FILE_NAME, makes the
    // entries file names; 0x80 does not.
    other[0] = 0x80;
    EXPECT_FALSE(decode_index_root(other, 0));
    // The two headers alone, with no entry behind them, are refused as well.
    EXPECT_FALSE(decode_index_root(bytes(value.begin(), value.begin() + 32), 0));
    EXPECT_EQ(state.v.found_files.size(), 1u);
}

TEST(ReparseTagNames, Table) {
    // Different tags can share a name, as 0x80000019 and 0xA0000019 do. A tag outside the table
    // keeps its value, in hex, inside the text.
    const std::pair<uint32_t, const char*> rows[] = {
        {0xA000000C, "SYMLINK"},           {0x00000000, "RESERVED_ZERO"},  {0x9000A01A, "CLOUD_a"},
        {0x12345678, "UNKNOWN(12345678)"}, {0x0000A000, "GVFS"},           {0xA0000014, "APPXSTRM"},
        {0x80000019, "GLOBAL_REPARSE"},    {0xA0000019, "GLOBAL_REPARSE"}, {0xC0000004, "HSM"},
    };
    for (const auto& [tag, name] : rows) {
        bytes b(4);
        // Tags are stored low byte first: 0xA000000C becomes 0C 00 00 A0.
        put_le(b, 0, tag, 4);
        EXPECT_EQ(reparse_tag_name(b), name);
    }
    EXPECT_EQ(reparse_tag_name({}), "RESERVED_ZERO") << "a missing field reads as 0";
}

}  // namespace
