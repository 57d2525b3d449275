// Change-journal records: the checks of a version 2.0 record, the texts and
// record values it leaves, and the deleted files it settles.
#include <gtest/gtest.h>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/record_dispatch.h"
#include "journal/decoders/found_files.h"
#include "journal/decoders/usn_records.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using UsnRecords = decoder_test;

// The bytes travel in a std::string, two for each UTF-16LE unit, so u"x" becomes 'x' and a NUL.
// The decoder's name fields are compared in this form, and a plain "gone.txt" would not match
// them.
std::string u16(const std::u16string& s) {
    const bytes b = utf16le(s);
    return std::string(b.begin(), b.end());
}

// The entry agrees with what a default usn_spec describes: file 40, parent 5 and the same name.
// Its time ends in .0000000 while the change-journal record's ends in .0001234, so a test can tell
// which of the two was reported.
void store_gone_file(uint64_t size = 1234) {
    found_file f;
    f.MFTReference = 40;
    f.MFTParentReference = 5;
    f.FileName = u16(u"gone.txt");
    f.TimeStamp = "2003-06-13 17:46:40.0000000";
    f.RealSize = size;
    store_found_file(f);
}

struct check_row {
    const char* what;
    // A plain function pointer, so a row's lambda can capture nothing and may only change the spec
    // it is given.
    void (*change)(usn_spec&);
    bool accepted;
};

TEST_F(UsnRecords, Checks) {
    // Each row changes a valid spec in one respect. Among the low parents just 5, the root folder,
    // passes: 4, 6 and 10 are refused and 11 is accepted again. The unnamed reason bits make a
    // reason that is not zero and still fails, and a device is refused only in combination, since
    // sparse alone and device alone both pass. A name length past the data does not refuse the
    // record.
    const check_row rows[] = {
        {"version 2.0", [](usn_spec&) {}, true},
        {"version 3.0", [](usn_spec& u) { u.major = 3; }, false},
        {"version 2.1", [](usn_spec& u) { u.minor = 1; }, false},
        {"file 0", [](usn_spec& u) { u.file = 0; }, false},
        {"file sequence 0", [](usn_spec& u) { u.file_sequence = 0; }, false},
        {"parent 5", [](usn_spec& u) { u.parent = 5; }, true},
        {"parent 0", [](usn_spec& u) { u.parent = 0; }, false},
        {"parent 4", [](usn_spec& u) { u.parent = 4; }, false},
        {"parent 6", [](usn_spec& u) { u.parent = 6; }, false},
        {"parent 10", [](usn_spec& u) { u.parent = 10; }, false},
        {"parent 11", [](usn_spec& u) { u.parent = 11; }, true},
        {"USN 0", [](usn_spec& u) { u.usn = 0; }, false},
        {"time without a date", [](usn_spec& u) { u.time = ~uint64_t{0}; }, false},
        {"no reason", [](usn_spec& u) { u.reason = 0; }, false},
        {"only unnamed reasons", [](usn_spec& u) { u.reason = 0x08 | 0x02000000; }, false},
        {"source info", [](usn_spec& u) { u.source_info = 1; }, false},
        {"security id", [](usn_spec& u) { u.security_id = 7; }, false},
        {"device and sparse", [](usn_spec& u) { u.attributes = 0x40 | 0x200; }, false},
        {"device and compressed", [](usn_spec& u) { u.attributes = 0x40 | 0x800; }, false},
        {"device and encrypted", [](usn_spec& u) { u.attributes = 0x40 | 0x4000; }, false},
        {"sparse alone", [](usn_spec& u) { u.attributes = 0x200; }, true},
        {"device alone", [](usn_spec& u) { u.attributes = 0x40; }, true},
        {"name length 0", [](usn_spec& u) { u.name_length = 0; }, false},
        {"name starting with NUL", [](usn_spec& u) { u.name = std::u16string(u"\0x", 2); }, false},
        {"name length past the data", [](usn_spec& u) { u.name_length = 4000; }, true},
    };
    for (const auto& r : rows) {
        // The fixture is set up again for every row, so texts left by an accepted row cannot make
        // the next one look accepted.
        SetUp();
        usn_spec spec;
        r.change(spec);
        // 12 differs from the spec's file 40, which makes a record moved to its file
        // distinguishable from one left alone.
        state.v.rec.current_mft_number = 12;
        testing::internal::CaptureStderr();
        EXPECT_EQ(decode_usn_records(make_usn_record(spec)), r.accepted) << r.what;
        // The text is dropped, but the capture has to end here because GoogleTest allows one
        // stderr capture at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(state.v.rec.current_mft_number, r.accepted ? 40 : 12) << r.what;
        // A refused record must leave no text behind, as later output would take it for a decoded
        // one.
        EXPECT_EQ(state.v.rec.usn.usn_text.empty(), !r.accepted) << r.what;
    }

    // Data that ends at or before the name.
    const bytes whole = make_usn_record({});
    // In a version 2.0 record the fixed fields take 60 bytes. A cut at 58 loses the field with the
    // name's offset, and a cut at 60 keeps every fixed field but no byte of the name.
    for (size_t cut : {0, 8, 30, 58, 60}) {
        SetUp();
        EXPECT_FALSE(decode_usn_records(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
}

TEST_F(UsnRecords, AcceptedRecordMovesTheRecordToItsFile) {
    usn_spec spec;
    // The names come out in the decoder's own order, not by bit value: 0x100 is written before
    // 0x2.
    spec.reason = 0x100 | 0x2 | 0x80000000;
    spec.name = u"new|name.txt";
    auto& rec = state.v.rec;
    rec.current_mft_number = 12;
    ASSERT_TRUE(decode_usn_records(make_usn_record(spec)));
    EXPECT_EQ(rec.usn.reason_text, "FILE_CREATE+DATA_EXTEND+CLOSE");
    EXPECT_EQ(rec.usn.usn_text, "4096");
    EXPECT_EQ(rec.usn.time_text, "2003-06-13 17:46:40.0001234");
    EXPECT_EQ(rec.usn.file_name, u16(u"new|name.txt"));
    // The number held before the record is saved first and then replaced by the record's file, so
    // 12 moves here and 40 takes its place.
    EXPECT_EQ(rec.saved_mft_number, 12);
    EXPECT_EQ(rec.current_mft_number, 40);
    EXPECT_EQ(state.v.remembered_mft_number, 40);
    EXPECT_EQ(rec.record_name, u16(u"new|name.txt"));
    EXPECT_EQ(rec.record_sequence_number, 2u);
    EXPECT_EQ(rec.target_text, "$DATA:$J");
}

TEST_F(UsnRecords, DeletedFileIsReportedAndForgotten) {
    // Mode 0 keeps it with the deletions of the index records, reported at
    // the end; other modes report it at once.
    for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
        // Clears the entry and the names the previous mode left. It also undoes the report mode,
        // which therefore has to be set after it.
        SetUp();
        state.report_mode = mode;
        store_gone_file();
        EXPECT_TRUE(decode_usn_records(make_usn_record({})));
        // The stored entry is used up in both modes, so a later deletion record cannot report it a
        // second time.
        EXPECT_TRUE(state.v.found_files.empty()) << int(mode);
        EXPECT_EQ(found.names.size(), mode == 0 ? 0u : 1u);
        if (mode == 0) {
            ASSERT_EQ(state.v.deleted_files.size(), 1u);
            // The second half of the key is the file's sequence number, which keeps two files that
            // used the same MFT record apart.
            EXPECT_EQ(state.v.deleted_files.begin()->first.second, 2u);
            EXPECT_FALSE(state.v.deleted_files.begin()->second.folder);
            // In mode 0 the names reach the callback only here, after which both modes must have
            // given the same result.
            report_deleted_files();
        }
        ASSERT_EQ(found.names.size(), 1u);
        const auto& n = found.names[0];
        EXPECT_EQ(n.name, u"gone.txt");
        EXPECT_EQ(n.parent, "5");
        EXPECT_EQ(n.reference, "40");
        EXPECT_EQ(n.time, "2003-06-13 17:46:40.0001234") << "the change-journal record's time";
        EXPECT_EQ(n.size, "1234") << "the stored entry's size";
    }

    // In mode 0 a FILE_DELETE names a deleted file even when no index entry
    // stored its name (its size then unknown), a folder as a folder.
    SetUp();
    usn_spec folder;
    // 0x10 is the directory attribute. No entry is stored before this record, so the folder flag
    // can only come from the record itself.
    folder.attributes = 0x10;
    EXPECT_TRUE(decode_usn_records(make_usn_record(folder)));
    ASSERT_EQ(state.v.deleted_files.size(), 1u);
    EXPECT_TRUE(state.v.deleted_files.begin()->second.folder);
    EXPECT_EQ(state.v.deleted_files.begin()->second.file.RealSize, 0u);

    // No FILE_DELETE, another parent, or a name not stored: nothing settled.
    SetUp();
    // Mode 1 reports a settled file at once, so an empty list of names shows that nothing was
    // settled.
    state.report_mode = 1;
    store_gone_file();
    usn_spec close_only;
    close_only.reason = 0x80000000;
    usn_spec other_parent;
    other_parent.parent = 33;
    usn_spec other_name;
    // The name differs from the stored one only in case, so this shows that names are compared
    // exactly.
    other_name.name = u"GONE.TXT";
    for (const auto& spec : {close_only, other_parent, other_name})
        EXPECT_TRUE(decode_usn_records(make_usn_record(spec)));
    EXPECT_TRUE(found.names.empty());
    // The entry stays in place after three accepted records and can still be settled by a matching
    // one.
    EXPECT_EQ(state.v.found_files.size(), 1u);
}

TEST_F(UsnRecords, ThroughTheDispatchAndTheDebugRow) {
    debug_folder out;
    state.report_mode = 1;
    // A decoy with the same file and parent but another name. Only the entry stored below may be
    // reported.
    store_gone_file(77);
    usn_spec spec;
    // A leading equals sign would make a spreadsheet read the field as a formula. The CSV row
    // therefore gets an apostrophe in front, while the reported name and the reference table keep
    // the name as it was.
    spec.name = u"=gone.txt";
    found_file f;
    f.MFTReference = 40;
    f.MFTParentReference = 5;
    f.FileName = u16(u"=gone.txt");
    store_found_file(f);
    log_record_spec r;
    r.lsn = 3000;
    r.redo_operation = update_nonresident_value;
    r.undo_operation = noop;
    r.redo = make_usn_record(spec);
    r.target_attribute = 0x0040;  // no open attribute row
    decode_log_record(make_log_record(r), 3000);
    ASSERT_FALSE(state.v.abort);
    ASSERT_EQ(found.names.size(), 1u);
    EXPECT_EQ(found.names[0].name, u"=gone.txt");
    ASSERT_EQ(state.v.reference_names.size(), 1u);
    EXPECT_EQ(state.v.reference_names.begin()->second[0], "40");
    EXPECT_EQ(state.v.reference_names.begin()->second[1], u16(u"=gone.txt"));

    const auto lines = out.lines("LogFile_lfUsnJrnl.csv");
    // The header row and one row for the record.
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> expected = {"'=gone.txt",
                                               "4096",
                                               "2003-06-13 17:46:40.0001234",
                                               "FILE_DELETE+CLOSE",
                                               "40",
                                               "2",
                                               "5",
                                               "5",
                                               "archive",
                                               "2",
                                               "0",
                                               "0x00000000",
                                               "0"};
    EXPECT_EQ(csv_fields(lines[1]), expected);
}

}  // namespace
