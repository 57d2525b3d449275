// The attribute offset lists of file records: creation and deletion of
// attributes move the items, lookups go by exact record number and numeric
// offset, and no list content can fail the parse.
#include <gtest/gtest.h>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/record_dispatch.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/found_files.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using AttributeOffsetLists = decoder_test;

// Each item is "name?offset," with a comma after the last one too, in rising order of offset.
const char* const start_list = "STANDARD_INFORMATION?56,$FILE_NAME?152,DATA?256,";

// The row writer takes only the list, so the record number has to be in the state before the call.
void set_list(int64_t number, const std::string& list) {
    state.v.file_record_number = number;
    set_attribute_offsets_row(list);
}

// The decimal record number gives a key, and column 1 of that key's row is the list. "(none)"
// keeps a missing row apart from a row whose list is empty.
std::string list_of(int64_t number) {
    const auto key = state.v.attribute_offset_keys.find(std::to_string(number));
    return key == state.v.attribute_offset_keys.end() ? "(none)" : state.v.attribute_offsets.at(key->second)[1];
}

struct change_row {
    const char* what;
    bool insert;
    uint64_t offset, size;
    const char* expected;
};

// An insert takes the place of the item at its offset and moves later ones up: at 152 with size
// 80, $FILE_NAME gives way and DATA goes from 256 to 336. A removal moves later items down: with
// size 96, DATA goes from 256 to 160. Offset 100 hits no item, yet those after it still move by 8.
// With size 200, DATA lands on 56 beside the item already there; with size 1000, both remaining
// items would fall below zero and are dropped.
TEST_F(AttributeOffsetLists, CreationAndDeletionMoveTheItems) {
    const change_row rows[] = {
        {"create at the last item", true, 256, 80, "STANDARD_INFORMATION?56,$FILE_NAME?152,INDEX_ROOT?256,"},
        {"create at a middle item", true, 152, 80, "STANDARD_INFORMATION?56,INDEX_ROOT?152,DATA?336,"},
        {"create after the last", true, 400, 80, "STANDARD_INFORMATION?56,$FILE_NAME?152,DATA?256,INDEX_ROOT?400,"},
        {"delete a middle item", false, 152, 96, "STANDARD_INFORMATION?56,DATA?160,"},
        {"delete the last item", false, 256, 40, "STANDARD_INFORMATION?56,$FILE_NAME?152,"},
        {"delete at no item", false, 100, 8, "STANDARD_INFORMATION?56,$FILE_NAME?144,DATA?248,"},
        {"bad undo size drops what would go negative", false, 152, 200, "STANDARD_INFORMATION?56,DATA?56,"},
        {"bad undo size past every offset", false, 56, 1000, ""},
    };
    for (const auto& r : rows) {
        // Each row has to start from a fresh state, but the framework calls SetUp once per test.
        SetUp();
        set_list(40, start_list);
        // Removal goes by offset and not by label: the row for 152 passes "DATA" and still takes
        // out $FILE_NAME.
        if (r.insert) insert_attribute_item(40, r.offset, r.size, "INDEX_ROOT");
        else remove_attribute_item(40, r.offset, r.size, "DATA");
        EXPECT_EQ(list_of(40), r.expected) << r.what;
    }

    // A record without a list gets one on creation only.
    insert_attribute_item(41, 56, 72, "STANDARD_INFORMATION");
    EXPECT_EQ(list_of(41), "STANDARD_INFORMATION?56,");
    remove_attribute_item(42, 56, 72, "STANDARD_INFORMATION");
    EXPECT_EQ(list_of(42), "(none)");
    insert_attribute_item(-1, 56, 72, "DATA");
    EXPECT_EQ(list_of(-1), "(none)") << "a record of unknown number has no list";
}

TEST_F(AttributeOffsetLists, LookupsMatchWholeNumbers) {
    set_list(40, start_list);
    set_list(7, "DATA?200,");
    const std::pair<uint64_t, const char*> offsets[] = {
        {56, "STANDARD_INFORMATION"},
        {152, "$FILE_NAME"},
        {256, "DATA"},
        {52, ""},  // inside 152
        {25, ""},  // inside 256
        {5, ""},
        {0, ""},
    };
    for (const auto& [offset, label] : offsets) EXPECT_EQ(attribute_label_at(40, offset), label) << offset;
    EXPECT_EQ(attribute_label_at(4, 56), "") << "record 4 is not record 40";
    EXPECT_EQ(attribute_label_at(7, 200), "DATA");

    // Record 0 has no list: it neither matches nor changes another's.
    remove_attribute_item(0, 56, 16, "X");
    // The expected text ends in one comma more than set_list was given; lists that an insert or a
    // removal has rebuilt end in a single one.
    EXPECT_EQ(list_of(40), start_list + std::string(","));
    EXPECT_EQ(list_of(7), "DATA?200,,");
    set_list(0, "DATA?56,");
    remove_attribute_item(0, 56, 16, "X");
    EXPECT_EQ(list_of(0), "");
    EXPECT_EQ(list_of(7), "DATA?200,,");
}

TEST_F(AttributeOffsetLists, ForeignListContentsNeverFailTheParse) {
    // Four items have no usable offset: a trailing letter, nothing at all, no question mark, and a
    // number beyond 64 bits. They must pass through each change as they stand and keep their
    // place.
    set_list(40, "STANDARD_INFORMATION?56,junk?1x,?,noquestion,DATA?99999999999999999999999,$FILE_NAME?152,");
    insert_attribute_item(40, 152, 8, "EA");
    EXPECT_EQ(list_of(40), "STANDARD_INFORMATION?56,junk?1x,?,noquestion,DATA?99999999999999999999999,EA?152,");
    remove_attribute_item(40, 56, 8, "X");
    EXPECT_EQ(list_of(40), "junk?1x,?,noquestion,DATA?99999999999999999999999,EA?144,");
    EXPECT_EQ(attribute_label_at(40, 144), "EA");
    EXPECT_EQ(attribute_label_at(40, 1), "");

    // The same list under CreateAttribute records of both directions.
    log_record_spec r;
    r.lsn = 1000;
    r.redo_operation = create_attribute;
    r.undo_operation = delete_attribute;
    r.redo = make_attribute({0x80, {}, bytes(8, 0)});
    r.offset_in_mft = 144;
    r.target_vcn = 10;  // record 40
    decode_log_record(make_log_record(r), 1000);
    EXPECT_FALSE(state.v.abort);
    EXPECT_EQ(list_of(40), "junk?1x,?,noquestion,DATA?99999999999999999999999,DATA?144,");
    // Operations and payloads are swapped together, so the deletion carries the attribute in its
    // undo data.
    std::swap(r.redo_operation, r.undo_operation);
    std::swap(r.redo, r.undo);
    decode_log_record(make_log_record(r), 1000);
    EXPECT_FALSE(state.v.abort);
    EXPECT_EQ(list_of(40), "junk?1x,?,noquestion,DATA?99999999999999999999999,");
}

TEST_F(AttributeOffsetLists, DeallocationEmptiesTheListOfTheRecord) {
    set_list(40, start_list);
    state.v.rec.current_mft_number = 40;
    forget_attribute_items();
    // The list is emptied but its row stays, and the insert below starts it again with none of the
    // old items behind the new one.
    EXPECT_EQ(list_of(40), "");
    insert_attribute_item(40, 56, 72, "STANDARD_INFORMATION");
    EXPECT_EQ(list_of(40), "STANDARD_INFORMATION?56,");
}

TEST_F(AttributeOffsetLists, UpdatesAreNamedByTheListOfTheirRecord) {
    set_list(40, start_list);
    log_record_spec r;
    r.lsn = 1000;
    r.redo_operation = update_resident_value;
    r.undo_operation = update_resident_value;
    r.redo = bytes(8, 0);
    r.undo = bytes(8, 0);
    r.target_vcn = 10;  // record 40
    // Offset 56 shows that a "$" is put before a name that lacks one, while $FILE_NAME keeps its
    // single one. 52 comes last, so a target left over from the case before would show.
    const std::pair<uint16_t, const char*> cases[] = {{152, "$FILE_NAME"}, {56, "$STANDARD_INFORMATION"}, {52, ""}};
    for (const auto& [offset, target] : cases) {
        r.offset_in_mft = offset;
        decode_log_record(make_log_record(r), 1000);
        EXPECT_EQ(state.v.previous_target_text, target) << offset;
    }
}

TEST_F(AttributeOffsetLists, SizeAndMappingPairUpdatesWriteDataRunsRows) {
    debug_folder out;
    auto& rec = state.v.rec;
    rec.current_mft_number = 40;
    rec.current_lsn = 900;
    // The name counts from LSN 800: the call at 900 shows it, the ones at 700 do not. The length
    // is given because the UTF-16 bytes hold zeros.
    record_reference_name(40, 800, std::string("k\0n\0o\0w\0n\0", 10));

    bytes sizes(16, 0);
    put_le(sizes, 8, 4096, 8);
    op_set_new_attribute_sizes(sizes);
    EXPECT_EQ(rec.data_stream.file_size_text, "4096");
    EXPECT_EQ(rec.data_stream.initialized_size_text, "0");
    EXPECT_EQ(rec.data_stream.flags_text, "COMPRESSED/SPARSE?");
    // Clears the texts of the first call, so the sizes in the second row have to come from the
    // second call.
    rec = {};
    rec.current_mft_number = 40;
    rec.current_lsn = 700;  // before the name was seen
    sizes.resize(24);
    put_le(sizes, 16, 1000, 8);
    op_set_new_attribute_sizes(sizes);
    // 0x11 announces one length byte and one offset byte: 5 clusters at 0x20, and the zero ends
    // the list. The row shows the bytes as hex.
    op_update_mapping_pairs(bytes{0x11, 0x05, 0x20, 0x00});

    const auto lines = out.lines("LogFile_DataRuns.csv");
    ASSERT_EQ(lines.size(), 4u);
    const auto first = csv_fields(lines[1]), second = csv_fields(lines[2]), third = csv_fields(lines[3]);
    EXPECT_EQ(first[3], std::string("k\0n\0o\0w\0n\0", 10)) << "the name recorded at a lower LSN";
    EXPECT_EQ(first[11], "COMPRESSED/SPARSE?");
    EXPECT_EQ(first[15], "0");
    EXPECT_EQ(second[3], "") << "a name recorded later is not shown";
    EXPECT_EQ(second[14], "4096");
    EXPECT_EQ(second[15], "1000");
    EXPECT_EQ(third[17], "11052000");
}

}  // namespace
