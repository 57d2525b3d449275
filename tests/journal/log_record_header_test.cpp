/*
 * Checks how operation codes turn into names and how a log record's header is read, including redo
 * and undo data that runs past the record. The header test takes a filled record from make_record
 * and overwrites chosen fields, then reads it both whole and cut short.
 */
#include <gtest/gtest.h>

#include "journal/core/log_record_header.h"
#include "journal_builders.h"

using namespace zentrel;

namespace {

// Names are compared letter for letter. 0x23 and 0x24 form a gap before 0x25, and 0x10000 must
// stay unknown: cut to 16 bits it would become 0 and be named Noop.
TEST(LogRecordHeader, OperationNames) {
    const struct {
        int64_t code;
        const char* name;
    } rows[] = {
        {0x00, "Noop"},
        {0x01, "CompensationlogRecord"},
        {0x04, "WriteEndofFileRecordSegement"},
        {0x0C, "AddindexEntryRoot"},
        {0x0D, "DeleteindexEntryRoot"},
        {0x0E, "AddIndexEntryAllocation"},
        {0x1C, "OpenNonresidentAttribute"},
        {0x22, "UpdateRecordDataAllocation"},
        {0x23, "UNKNOWN"},
        {0x24, "UNKNOWN"},
        {0x25, "JS_NewEndOfRecord"},
        {0x26, "UNKNOWN"},
        {-1, "UNKNOWN"},
        {0x10000, "UNKNOWN"},
    };
    for (const auto& r : rows) EXPECT_EQ(operation_name(r.code), r.name) << r.code;
}

TEST(LogRecordHeader, FieldsAndCutRedoUndoData) {
    journal_test::bytes rec = journal_test::make_record(0x1122, 0x1100, 0x40, 0xEE);
    journal_test::put_le(rec, 0x10, 0x10FF, 8);
    journal_test::put_le(rec, 0x30, 0x0E, 2);  // redo
    journal_test::put_le(rec, 0x32, 0x0F, 2);  // undo
    journal_test::put_le(rec, 0x34, 0x28, 2);  // redo offset
    journal_test::put_le(rec, 0x36, 0x30, 2);  // redo length: runs 0x18 past the end
    journal_test::put_le(rec, 0x38, 0x28, 2);
    journal_test::put_le(rec, 0x3A, 0x08, 2);
    journal_test::put_le(rec, 0x44, 0xFFFF, 2);
    journal_test::put_le(rec, 0x48, 0x123456789, 8);

    const log_record_header h = read_log_record_header(rec);
    EXPECT_EQ(h.lsn, 0x1122u);
    EXPECT_EQ(h.previous_lsn, 0x1100u);
    EXPECT_EQ(h.undo_next_lsn, 0x10FFu);
    EXPECT_EQ(h.client_data_length, 0x40u);
    EXPECT_EQ(h.redo_operation, add_index_entry_allocation);
    EXPECT_EQ(h.undo_operation, delete_index_entry_allocation);
    // The stored 0xFFFF is read as a signed 16-bit number.
    EXPECT_EQ(h.cluster_index, -1);
    EXPECT_EQ(h.target_vcn, 0x123456789u);
    // Data offsets count from 0x30, so 0x28 means 0x58. The record is 0x70 bytes long, which
    // leaves 0x18 of the 0x30 redo bytes; the 8 undo bytes fit whole.
    EXPECT_EQ(redo_data(rec, h).size(), 0x18u);
    EXPECT_EQ(undo_data(rec, h).size(), 0x08u);
    // Hex text keeps the storage order, low byte first.
    EXPECT_EQ(bytes_to_hex(slice_bytes(rec, 0x30, 2)), "0e00");

    // A header cut short reads what is there and zeros for the rest.
    const log_record_header cut = read_log_record_header(byte_span(rec).first(0x20));
    EXPECT_EQ(cut.lsn, 0x1122u);
    EXPECT_EQ(cut.redo_operation, 0);
    // The complete header still points to 0x58, beyond these 0x20 bytes, so the result is empty.
    EXPECT_TRUE(redo_data(byte_span(rec).first(0x20), h).empty());
}

}  // namespace
