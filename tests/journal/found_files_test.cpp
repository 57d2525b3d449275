// Found files and the reference name table.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/i30_entries.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using FoundFiles = decoder_test;

TEST_F(FoundFiles, EveryOccurrenceIsReportedAndTheLatestIsKept) {
    for (uint64_t size : {10, 20, 30}) {
        index_entry_spec e;
        e.real = size;
        decode_i30_buffer(make_index_entry(e), false, 0);
    }
    EXPECT_EQ(found.names.size(), 3u);
    ASSERT_EQ(state.v.found_files.size(), 1u);
    EXPECT_EQ(state.v.found_files.begin()->second.RealSize, 30u);

    // Another report mode stores without reporting.
    SetUp();
    state.report_mode = 1;
    decode_i30_buffer(make_index_entry({}), false, 0);
    EXPECT_TRUE(found.names.empty());
    EXPECT_EQ(state.v.found_files.size(), 1u);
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
