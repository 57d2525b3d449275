// The record dispatch: LSN window and header checks, and the routes from a
// record's operations, open attribute setup and data to the reported names.
#include <gtest/gtest.h>

#include <functional>

#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/record_dispatch.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using RecordDispatch = decoder_test;

// Builds the 40 bytes of redo data for an open record: the attribute type at 8, then a file
// reference at 16, split as NTFS does into a 6-byte record number and a 2-byte sequence number,
// here 1.
bytes open_entry(uint32_t type, uint64_t mft) {
    bytes e(40, 0);
    put_le(e, 8, type, 4);
    put_le(e, 16, mft, 6);
    put_le(e, 22, 1, 2);
    put_le(e, 24, 500, 8);
    return e;
}

// OpenNonresidentAttribute for target 0x0040 with the attribute name in its
// undo data: the row the following records resolve through.
bytes open_record(uint32_t type, uint64_t mft, const std::u16string& name) {
    log_record_spec r;
    r.lsn = 1000;
    r.redo_operation = open_nonresident_attribute;
    r.undo_operation = noop;
    r.redo = open_entry(type, mft);
    // The name travels in the undo data although the undo operation is Noop.
    r.undo = utf16le(name);
    r.target_attribute = 0x0040;
    return make_log_record(r);
}

// Returns one entry followed by 16 zero bytes. Routes passes these bytes both as the entry of an
// add or delete record and as the tail of an index buffer.
bytes entry(uint64_t file, uint64_t parent, const std::u16string& name) {
    index_entry_spec e;
    e.file = file;
    e.parent = parent;
    e.name = name;
    bytes b = make_index_entry(e);
    b.resize(b.size() + 16, 0);  // the end entry
    return b;
}

bytes buffer_of(uint64_t file, uint64_t parent, const std::u16string& name) {
    index_entry_spec e;
    e.file = file;
    e.parent = parent;
    e.name = name;
    return make_index_buffer({make_index_entry(e)});
}

// Passes the record's own LSN, its first 8 bytes, as the limit. A record at the limit lies inside
// the LSN window, so this helper keeps the window check out of the other tests.
void decode(const bytes& record) { decode_log_record(record, field_at(record, 0, 8)); }

enum class setup { none, i30_allocation, i30_root, data_stream, secure_mft };

// Each open record uses target 0x0040, the same target as the record under test in Routes, so the
// setup decides what that record resolves to: $I30 as index allocation (0xA0) or index root
// (0x90), a $J data stream (0x80), or an index of MFT record 9, which is $Secure.
void apply(setup s) {
    switch (s) {
    case setup::none: break;
    case setup::i30_allocation: decode(open_record(0xA0, 33, u"$I30")); break;
    case setup::i30_root: decode(open_record(0x90, 33, u"$I30")); break;
    case setup::data_stream: decode(open_record(0x80, 40, u"$J")); break;
    case setup::secure_mft: decode(open_record(0xA0, 9, u"$SII")); break;
    }
}

struct route {
    const char* what;
    setup before;
    uint16_t redo, undo;
    // A side without an entry gets 24 filler bytes instead.
    bool redo_has_entry, undo_has_entry;
    bool as_buffer;            // data is an INDX buffer, not one entry
    const char16_t* reported;  // nullptr: nothing
};

TEST_F(RecordDispatch, Routes) {
    // With no open row, an add or the undo of a delete still reports its name, but a delete's redo
    // entry does so only on $I30. A target that resolves to $Secure or to a data stream reports
    // nothing.
    const route routes[] = {
        {"delete from a buffer: undo add", setup::none, delete_index_entry_allocation, add_index_entry_allocation,
         false, true, false, u"gone.dat"},
        {"delete from a root: undo add", setup::none, delete_index_entry_root, add_index_entry_root, false, true, false,
         u"gone.dat"},
        {"add on $I30", setup::i30_allocation, add_index_entry_allocation, delete_index_entry_allocation, true, false,
         false, u"gone.dat"},
        {"add on another target", setup::none, add_index_entry_allocation, delete_index_entry_allocation, true, false,
         false, u"gone.dat"},
        {"delete redo on $I30", setup::i30_root, delete_index_entry_root, add_index_entry_root, true, false, false,
         u"gone.dat"},
        {"delete redo elsewhere", setup::none, delete_index_entry_root, noop, true, false, false, nullptr},
        {"add on $Secure", setup::secure_mft, add_index_entry_allocation, delete_index_entry_allocation, true, false,
         false, nullptr},
        {"undo add on $Secure", setup::secure_mft, delete_index_entry_allocation, add_index_entry_allocation, false,
         true, false, nullptr},
        {"INDX buffer on $I30", setup::i30_allocation, update_nonresident_value, update_nonresident_value, true, false,
         true, u"gone.dat"},
        {"INDX buffer without $I30", setup::data_stream, update_nonresident_value, update_nonresident_value, true,
         false, true, nullptr},
        {"INDX buffer in undo data", setup::none, update_nonresident_value, update_nonresident_value, false, true, true,
         u"gone.dat"},
        {"buffer tail in undo data", setup::i30_allocation, write_end_of_index_buffer, write_end_of_index_buffer, false,
         true, false, u"gone.dat"},
        {"buffer tail without an index target", setup::data_stream, write_end_of_index_buffer,
         write_end_of_index_buffer, false, true, false, nullptr},
        {"SetIndexEntryVcn", setup::i30_allocation, set_index_entry_vcn_allocation, set_index_entry_vcn_allocation,
         true, true, false, nullptr},
    };
    for (const auto& r : routes) {
        // Every row needs a fresh state: a row left open by the previous setup would resolve
        // target 0x0040, and the counts below would add up over the table.
        SetUp();
        apply(r.before);
        // Cleared after the setup record, so only names from the record under test count.
        found.names.clear();
        const bytes data = r.as_buffer ? buffer_of(44, 33, u"gone.dat") : entry(44, 33, u"gone.dat");
        const bytes filler(24, 0x11);
        log_record_spec spec;
        spec.lsn = 1010;
        // Chains back to the open record, which has LSN 1000.
        spec.previous_lsn = 1000;
        spec.redo_operation = r.redo;
        spec.undo_operation = r.undo;
        spec.redo = r.redo_has_entry ? data : filler;
        spec.undo = r.undo_has_entry ? data : filler;
        spec.target_attribute = 0x0040;
        decode(make_log_record(spec));
        EXPECT_FALSE(state.v.abort) << r.what;
        // Only the undo of a delete-index-entry record names a deleted file.
        const bool deletion = r.reported && r.undo_has_entry &&
                              (r.redo == delete_index_entry_root || r.redo == delete_index_entry_allocation);
        EXPECT_EQ(state.v.deleted_files.size(), deletion ? 1u : 0u) << r.what;
        const auto stored = stored_names();
        if (!r.reported) {
            EXPECT_TRUE(stored.empty()) << r.what;
            continue;
        }
        // An assertion, not an expectation, because stored[0] below must exist. A failure here
        // ends the whole test, so the rows after it are not run.
        ASSERT_EQ(stored.size(), 1u) << r.what;
        EXPECT_EQ(stored[0].name, r.reported) << r.what;
        EXPECT_EQ(stored[0].parent, "33") << r.what;
        EXPECT_EQ(stored[0].reference, "44") << r.what;
    }
}

TEST_F(RecordDispatch, OpenAttributeRowGetsItsNameAndResolvesLaterRecords) {
    decode(open_record(0x80, 40, u"$J"));
    ASSERT_EQ(state.v.open_attributes.size(), 1u);
    EXPECT_EQ(state.v.open_attributes[0][12], "$J");
    EXPECT_EQ(state.v.previous_redo_operation, open_nonresident_attribute);
    // The length 5 is given because the text holds zero bytes: a plain colon, then $ and J in
    // UTF-16LE. The open row above holds the same name as the two characters $J.
    EXPECT_EQ(state.v.previous_target_text, std::string(":$\0J\0", 5)) << "the undo Noop appends the name";
    EXPECT_EQ(state.v.rec.current_mft_number, 0) << "emptied after the record";
}

TEST_F(RecordDispatch, LsnWindowAndHeaderChecks) {
    struct row {
        const char* what;
        uint64_t lsn, limit;
        int client_length;
        uint16_t redo, undo;
        bool decoded;
    };
    // The window includes both ends: with limit 1000, LSNs 900 and 1000 are decoded, 899 and 1001
    // are not. A client length that does not match refuses the record only when its undo operation
    // is not Noop.
    const row rows[] = {
        {"LSN at the limit", 1000, 1000, -1, add_index_entry_allocation, noop, true},
        {"LSN above the limit", 1001, 1000, -1, add_index_entry_allocation, noop, false},
        {"LSN at 0.9 x limit", 900, 1000, -1, add_index_entry_allocation, noop, true},
        {"LSN below 0.9 x limit", 899, 1000, -1, add_index_entry_allocation, noop, false},
        {"client length matches", 1000, 1000, -1, add_index_entry_allocation, delete_index_entry_allocation, true},
        {"client length off", 1000, 1000, 0x200, add_index_entry_allocation, delete_index_entry_allocation, false},
        {"client length off, undo Noop", 1000, 1000, 0x200, add_index_entry_allocation, noop, true},
        {"unknown redo code", 1000, 1000, -1, 0x23, noop, false},
    };
    for (const auto& r : rows) {
        SetUp();
        log_record_spec spec;
        spec.lsn = r.lsn;
        spec.redo_operation = r.redo;
        spec.undo_operation = r.undo;
        spec.redo = entry(44, 5, u"seen");
        spec.undo = bytes(8, 0);
        spec.client_length = r.client_length;
        // Calls the decoder directly, since the limit has to differ from the record's LSN.
        decode_log_record(make_log_record(spec), r.limit);
        EXPECT_EQ(stored_names().size(), r.decoded ? 1u : 0u) << r.what;
        // The fresh state holds -1, so a refused record is seen twice: no name is stored and no
        // operation is remembered.
        EXPECT_EQ(state.v.previous_redo_operation, r.decoded ? r.redo : -1) << r.what;
    }
}

TEST_F(RecordDispatch, SetNewAttributeSizesNeedsItsUndoData) {
    log_record_spec spec;
    spec.redo_operation = set_new_attribute_sizes;
    spec.undo_operation = set_new_attribute_sizes;
    spec.redo = bytes(0x20, 0);
    spec.undo = bytes(0x20, 0);
    spec.client_length = 0x40;  // undo ends at 0x48
    decode(make_log_record(spec));
    // Still -1, so the record was refused although its operation code is a known one.
    EXPECT_EQ(state.v.previous_redo_operation, -1);
}

TEST_F(RecordDispatch, CarvedRecordsLeaveThePreviousOperation) {
    // A carving depth above 0 sends open rows to carved_open_attributes and leaves the previous
    // operation as it was.
    state.v.carving_depth = 1;
    decode(open_record(0x80, 40, u"$J"));
    EXPECT_EQ(state.v.previous_redo_operation, -1);
    EXPECT_EQ(state.v.carved_open_attributes.size(), 1u);
    EXPECT_EQ(state.v.carved_open_attributes[0][12], std::string("$\0J\0", 4)) << "carved rows keep UTF-16LE";
    EXPECT_TRUE(state.v.open_attributes.empty());
}

TEST_F(RecordDispatch, AnExceptionInsideCostsOnlyThatRecord) {
    // The observer throws while the record is being decoded, standing for any failure in the
    // middle of one.
    set_record_observer([](byte_span, uint64_t, void*) { throw std::bad_alloc(); }, nullptr);
    decode(open_record(0x80, 40, u"$J"));
    // Removed before the second decode, which would otherwise throw as well.
    set_record_observer(nullptr, nullptr);
    EXPECT_FALSE(state.v.abort);
    // The per-record texts are emptied even when decoding ends in an exception, so nothing leaks
    // into the next record.
    EXPECT_TRUE(state.v.rec.target_text.empty());
    // The next record is decoded as usual.
    decode(open_record(0x80, 40, u"$J"));
    EXPECT_FALSE(state.v.open_attributes.empty());
}

}  // namespace
