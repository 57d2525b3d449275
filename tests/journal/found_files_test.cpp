// Found files and the reference name table.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/i30_entries.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using FoundFiles = decoder_test;

TEST_F(FoundFiles, EveryOccurrenceIsStoredTheLatestKeptNoneReported) {
    // Entries of index buffers and roots name live files as well as gone
    // ones: stored for the change journal's deletions, never reported.
    for (uint64_t size : {10, 20, 30}) {
        index_entry_spec e;
        e.real = size;
        decode_i30_buffer(make_index_entry(e), false, 0);
    }
    EXPECT_TRUE(found.names.empty());
    ASSERT_EQ(state.v.found_files.size(), 1u);
    EXPECT_EQ(state.v.found_files.begin()->second.RealSize, 30u);

    SetUp();
    state.report_mode = 1;
    decode_i30_buffer(make_index_entry({}), false, 0);
    EXPECT_TRUE(found.names.empty());
    EXPECT_EQ(state.v.found_files.size(), 1u);
}

// The undo data of delete-index-entry records, one per file reference and
// sequence number, reported when the parse ends.
TEST_F(FoundFiles, DeletedFilesOncePerFileUnderTheirLatestName) {
    struct deletion {
        uint64_t lsn;
        uint64_t file;
        uint16_t sequence;
        std::u16string name;
        uint8_t name_space;
        uint64_t size;
        uint32_t attributes;
    };
    const deletion deletions[] = {
        {500, 40, 1, u"draft.tmp", 1, 0, 0x20},     // renamed later: a newer record names it
        {700, 40, 1, u"report.doc", 1, 0, 0x20},    // its last name; the entry's size not brought up to date
        {600, 40, 1, u"report.bak", 1, 812, 0x20},  // an older record's size stands in
        {650, 40, 1, u"REPORT~1.DOC", 2, 0, 0x20},  // a DOS name is never a row
        {800, 40, 2, u"again.doc", 0, 90, 0x20},    // the record reused and deleted again: another file
        {900, 41, 3, u"old folder", 3, 0, 0x10000000},
    };
    for (const auto& d : deletions) {
        index_entry_spec e;
        e.file = d.file;
        e.file_sequence = d.sequence;
        e.name = d.name;
        e.name_space = d.name_space;
        e.real = d.size;
        e.attributes = d.attributes;
        state.v.rec.current_lsn = d.lsn;
        state.v.rec.redo_operation = delete_index_entry_allocation;
        ASSERT_TRUE(decode_i30_buffer(make_index_entry(e), false, 0));
    }
    EXPECT_TRUE(found.names.empty()) << "nothing before the parse ends";

    struct detailed {
        std::u16string name;
        std::string reference, size;
        uint64_t sequence;
        int32_t folder;
    };
    std::vector<detailed> got;
    state.callback = nullptr;
    state.callback_ex = [](const char16_t* name, const char*, const char* reference, const char*, const char* size,
                           const parse_result_details* details, void* self) {
        static_cast<std::vector<detailed>*>(self)->push_back(
            {name, reference, size, details->MFTSequence, details->Folder});
    };
    state.context = &got;
    report_deleted_files();
    state.callback_ex = nullptr;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, u"report.doc");
    EXPECT_EQ(got[0].size, "812");
    EXPECT_EQ(got[0].sequence, 1u);
    EXPECT_EQ(got[0].folder, 0);
    EXPECT_EQ(got[1].name, u"again.doc");
    EXPECT_EQ(got[1].sequence, 2u);
    EXPECT_EQ(got[2].name, u"old folder");
    EXPECT_EQ(got[2].reference, "41");
    EXPECT_EQ(got[2].folder, 1);
}

TEST_F(FoundFiles, KeysOfLinksAndNamesWithNulBytes) {
    index_entry_spec a, b, dos;
    b.parent = 12;
    dos.name = u"FILE~1.TXT";
    dos.name_space = 2;
    for (const auto& e : {a, b, dos}) decode_i30_buffer(make_index_entry(e), false, 0);
    EXPECT_EQ(state.v.found_files.size(), 2u) << "two links, the DOS name never stored";
    // Names that differ only after a NUL byte of their UTF-16 units are two keys.
    found_file x{1, 5, std::string("A\0B\0", 4), "t", 0}, y{1, 5, std::string("A\0C\0", 4), "t", 0};
    EXPECT_NE(found_file_key(x), found_file_key(y));
    EXPECT_EQ(found_file_key(x), std::string("1+5+A\0B\0", 8));
}

TEST_F(FoundFiles, ReferenceNames) {
    const std::string name("n\0", 2), other("o\0", 2);
    record_reference_name(40, 100, name);
    record_reference_name(40, 200, name);
    ASSERT_EQ(state.v.reference_names.size(), 1u);
    EXPECT_EQ(state.v.reference_names[0][2], "100") << "the first record with the name keeps its LSN";
    record_reference_name(41, 250, name);
    record_reference_name(40, 300, other);
    EXPECT_EQ(state.v.reference_names[0][1], other);
    EXPECT_EQ(state.v.reference_names[0][2], "300");
    EXPECT_EQ(state.v.next_row_index, 2u);

    struct row {
        int64_t mft;
        uint64_t lsn;
        std::string expected;
    };
    const row rows[] = {{40, 301, other}, {40, 300, ""}, {40, 299, ""}, {42, 1000, ""}, {41, 251, name}};
    for (const auto& r : rows) {
        state.v.rec.current_mft_number = r.mft;
        state.v.rec.current_lsn = r.lsn;
        EXPECT_EQ(known_reference_name(), r.expected) << r.mft << "@" << r.lsn;
    }
    state.v.reference_names[1][2] = "x";
    state.v.rec.current_mft_number = 41;
    EXPECT_EQ(known_reference_name(), "");
    EXPECT_TRUE(state.v.abort) << "an LSN text that is no number";

    SetUp();
    state.v.rec.current_mft_number = 40;
    EXPECT_EQ(known_reference_name(), "") << "empty table";
}

TEST_F(FoundFiles, NoCallbackNoReport) {
    state.callback = nullptr;
    decode_i30_buffer(make_index_entry({}), false, 0);
    EXPECT_EQ(state.v.found_files.size(), 1u);
}

}  // namespace
