// Index operation records: each operation code, redo and undo forms, and
// the entries a WriteEndOfIndexBuffer moves.
#include <gtest/gtest.h>

#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/decoders/index_operations.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using IndexOperations = decoder_test;

// Sets only the file, parent and name; every other field keeps its default until a test changes
// it, as the size test does with allocated and real.
index_entry_spec entry_of(uint64_t file, uint64_t parent, const std::u16string& name) {
    index_entry_spec e;
    e.file = file;
    e.parent = parent;
    e.name = name;
    return e;
}

// One operation code with one redo flag. A target of "start" means the call must leave the text
// set beforehand untouched.
struct operation_row {
    uint16_t code;
    uint64_t redo_flag;
    bool decoded;
    const char* target;  // after the call, from "start"
};

// Adding codes are decoded with both flag values and name the attribute in the target text. The
// deleting and VCN rows must store no file and leave both the target text and the MFT number as
// they were.
TEST_F(IndexOperations, OpIndexEntryByCode) {
    const operation_row rows[] = {
        {add_index_entry_root, 1, true, "$INDEX_ROOT"},
        {add_index_entry_root, 0, true, "$INDEX_ROOT"},
        {add_index_entry_allocation, 1, true, "$INDEX_ALLOCATION"},
        {add_index_entry_allocation, 0, true, "$INDEX_ALLOCATION"},
        {delete_index_entry_root, 1, false, "start"},
        {delete_index_entry_allocation, 0, false, "start"},
        {write_end_of_index_buffer, 0, true, "$INDEX_ALLOCATION"},
        {set_index_entry_vcn_root, 1, false, "start"},
    };
    for (const auto& r : rows) {
        // Needed for every row: rows that expect no stored file come after rows that store one, so
        // leftovers would break the count.
        SetUp();
        state.v.rec.target_text = "start";
        state.v.rec.current_mft_number = 3;
        bytes data = make_index_entry(entry_of(44, 33, u"gone.dat"));
        // The 40 zero bytes are more than the 32 a buffer walk wants behind an entry before it
        // reads on, so this also shows that zeros do not count as a second file.
        data.resize(data.size() + 40, 0);
        op_index_entry(data, r.code, r.redo_flag);
        EXPECT_EQ(state.v.found_files.size(), r.decoded ? 1u : 0u) << r.code << "/" << r.redo_flag;
        EXPECT_TRUE(found.names.empty()) << "no deletion record";
        EXPECT_EQ(state.v.rec.target_text, r.target) << r.code << "/" << r.redo_flag;
        if (!r.decoded) {
            EXPECT_EQ(state.v.rec.current_mft_number, 3);
            continue;
        }
        const found_file& stored = state.v.found_files.begin()->second;
        // The name is kept as raw UTF-16LE bytes, 8 units in 16 bytes. The explicit length is
        // required, since the string would otherwise end at the first zero byte.
        EXPECT_EQ(stored.FileName, std::string("g\0o\0n\0e\0.\0d\0a\0t\0", 16));
        EXPECT_EQ(stored.MFTParentReference, 33u);
        // A single entry leaves its own number; the end of a buffer the parent's.
        EXPECT_EQ(state.v.rec.current_mft_number, r.code == write_end_of_index_buffer ? 33 : 44) << r.code;
        EXPECT_EQ(state.v.remembered_mft_number, r.code == write_end_of_index_buffer ? 33 : 44) << r.code;
        // Only single entries set these fields: the current number becomes the file's 44 while the
        // parent's 33 goes to saved_mft_number.
        if (r.code != write_end_of_index_buffer) {
            EXPECT_EQ(state.v.rec.saved_mft_number, 33);
            EXPECT_EQ(state.v.rec.namespace_text, "WIN32");
            EXPECT_EQ(state.v.rec.record_name, std::string("g\0o\0n\0e\0.\0d\0a\0t\0", 16));
        }
    }
}

// The inputs start with 0x14, 0x14 in 40 bytes and 0x18, 0x14 in 48 bytes. Either way the label is
// appended to the text already present, so "T" stays at the front of the second result.
TEST_F(IndexOperations, SecureEntriesAreNamedNotDecoded) {
    bytes sii = {0x14, 0, 0x14, 0, 0, 0, 0, 0};
    sii.resize(40, 0);
    state.v.rec.target_text = "$INDEX_ROOT";
    op_index_entry(sii, add_index_entry_root, 0);
    EXPECT_EQ(state.v.rec.target_text, "$INDEX_ROOT:$SII");
    bytes sdh = {0x18, 0, 0x14, 0, 0, 0, 0, 0};
    sdh.resize(48, 0);
    state.v.rec.target_text = "T";
    op_index_entry(sdh, add_index_entry_allocation, 1);
    EXPECT_EQ(state.v.rec.target_text, "T;$Secure:$SDH;See LogFile_SecureSDH.csv");
    EXPECT_TRUE(found.names.empty());
}

TEST_F(IndexOperations, SingleEntryRejectsButKeepsTheState) {
    state.v.rec.current_mft_number = 12;
    state.v.rec.target_text = "t";
    // Differs from the accepted entry below only in its parent, 7 against 5, so the parent number
    // alone causes the -1.
    index_entry_spec bad = entry_of(44, 7, u"x");
    EXPECT_EQ(decode_i30_entry(make_index_entry(bad), delete_index_entry_root, 1), -1);
    EXPECT_EQ(state.v.rec.current_mft_number, 12);
    EXPECT_EQ(state.v.rec.target_text, "t");
    // Redo data of a delete reaching the entry decoder directly is decoded.
    EXPECT_EQ(decode_i30_entry(make_index_entry(entry_of(44, 5, u"x")), delete_index_entry_root, 1), 1);
    EXPECT_EQ(state.v.rec.target_text, "$INDEX_ROOT");
}

// The real size 2 exceeds the allocated size 1. The single entry decoder accepts that and returns
// 1, while the buffer walk refuses the same bytes.
TEST_F(IndexOperations, SizeCheckOnlyForBufferTails) {
    index_entry_spec e = entry_of(44, 5, u"big");
    e.allocated = 1;
    e.real = 2;
    bytes data = make_index_entry(e);
    data.resize(data.size() + 40, 0);
    EXPECT_EQ(decode_i30_entry(data, add_index_entry_allocation, 0), 1);
    EXPECT_FALSE(decode_i30_buffer_tail(data, 0));
}

TEST_F(IndexOperations, BufferTailMargins) {
    // One 88-byte entry, then a second: read only when 32 bytes follow the first.
    bytes data = make_index_entry(entry_of(44, 5, u"abc"));
    ASSERT_EQ(data.size(), 88u);
    const bytes second = make_index_entry(entry_of(45, 5, u"def"));
    data.insert(data.end(), second.begin(), second.end());
    // Starts from fresh state and cuts the two entries to the given length, so the count covers
    // this call alone. The walk must return true even when it leaves the second entry unread.
    const auto names_with = [&](size_t length) {
        SetUp();
        bytes d = data;
        d.resize(length);
        EXPECT_TRUE(decode_i30_buffer_tail(d, 0));
        return state.v.found_files.size();
    };
    // Behind the first 88 bytes these lengths leave 12, 88 and 31 bytes; 31 is one short of the
    // margin, so the second entry is not read.
    EXPECT_EQ(names_with(100), 1u);
    EXPECT_EQ(names_with(176), 2u);
    EXPECT_EQ(names_with(119), 1u);
}

}  // namespace
