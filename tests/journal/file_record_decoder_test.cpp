// Whole file records and single attribute records: the attribute walk and
// its limits, the attribute readers, the $DATA stream texts and their
// DataRuns rows.
#include <gtest/gtest.h>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/core/log_record_header.h"
#include "journal/core/record_dispatch.h"
#include "journal/decoders/attribute_offset_lists.h"
#include "journal/decoders/attribute_readers.h"
#include "journal/decoders/data_attribute.h"
#include "journal/decoders/file_record_decoder.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;

namespace {

using FileRecords = decoder_test;

// Feeds built file records and single attributes to the decoders and compares what they leave in
// the shared parse state: target text, offsets rows, stored names and $DATA stream texts. The
// helpers build attribute bytes, make_file_record joins them into a record, and the decode call
// takes a flag that is 1 for redo data and 0 for undo data. Because results gather in one state,
// tests call SetUp again where a case must not see what an earlier one left, and omit it where the
// carry-over is itself checked. File names are compared as raw UTF-16LE bytes, NUL bytes included.
std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }
std::string u16(const std::u16string& s) { return text(utf16le(s)); }

// A 24-byte resident header and a 72-byte value make 96 bytes. The USN is the last 8 bytes of that
// value.
bytes si_attribute(uint64_t usn = 777) { return make_attribute({0x10, {}, standard_information_value(usn)}); }
// The size is 24 header bytes, 66 fixed value bytes and two for each UTF-16 unit: "abc.txt" gives
// 24 + 66 + 14 = 104. Name space 0 is POSIX, 1 WIN32, 2 DOS and 3 both WIN32 and DOS.
bytes fn_attribute(const std::u16string& name, uint8_t name_space = 1) {
    return make_attribute({0x30, {}, file_name_value(name, name_space)});
}

// An index root value of a folder holding one entry.
bytes index_root_value(const std::u16string& name, uint8_t flags = 0) {
    // The root header and the index header take 16 bytes each, so the first entry starts at offset
    // 32.
    bytes root(32, 0);
    put_le(root, 0, 0x30, 4);
    // With bit 0 set the entries are taken to lie in "INDX" buffers, and the entry appended below
    // must then be passed over.
    root[28] = flags;
    index_entry_spec e;
    e.name = name;
    const bytes entry = make_index_entry(e);
    root.insert(root.end(), entry.begin(), entry.end());
    // Should the walk go on into these zeros it finds an entry with MFT number 0, which is
    // refused, so the root yields one name.
    root.resize(root.size() + 0x50, 0);
    return root;
}

attribute_spec non_resident_data(const std::u16string& name = {}) {
    attribute_spec a;
    a.name = name;
    a.non_resident = true;
    a.data_size = a.initialized_size = 5000;
    // The byte 0x21 announces one length byte and two offset bytes: 2 clusters starting at cluster
    // 0x1234, stored low byte first. The closing 0 ends the run list.
    a.runs = {0x21, 0x02, 0x34, 0x12, 0x00};
    return a;
}

// The lookup takes two steps: the keys map turns the record number's text into a row key, and
// column 1 of that row holds the attribute list. A number without a key gives "(none)", which
// differs from ",", the row of a record whose walk found no attribute.
std::string offsets_row(int64_t number) {
    const auto key = state.v.attribute_offset_keys.find(std::to_string(number));
    if (key == state.v.attribute_offset_keys.end()) return "(none)";
    return state.v.attribute_offsets.at(key->second)[1];
}

TEST_F(FileRecords, WalksEveryAttributeInRecordOrder) {
    file_record_spec f;
    f.attributes = {si_attribute(), fn_attribute(u"abc.txt"), make_attribute({0x80, {}, bytes(12, 0x41)})};
    const bytes record = make_file_record(f);
    // The offsets expected below rest on these sizes: the first attribute starts at 0x38 = 56, the
    // second at 56 + 96 = 152 and the third at 152 + 104 = 256.
    ASSERT_EQ(f.attributes[0].size(), 96u);
    ASSERT_EQ(f.attributes[1].size(), 104u);
    // Text set beforehand shows that the walk appends its counts and does not replace what is
    // there.
    state.v.rec.target_text = "T:";
    EXPECT_NE(decode_file_record(record, 1), -1);
    EXPECT_EQ(state.v.rec.target_text, "T:$STANDARD_INFORMATION(1)+$FILE_NAME(1)+$DATA(1)");
    EXPECT_EQ(offsets_row(40), "STANDARD_INFORMATION?56,$FILE_NAME?152,DATA?256,,");
    // The label is found through the row just stored, by the offset at which the attribute starts.
    EXPECT_EQ(attribute_label_at(40, 152), "$FILE_NAME");
    EXPECT_EQ(state.v.rec.record_name, u16(u"abc.txt"));
    EXPECT_EQ(state.v.rec.si_usn_text, "777");
    EXPECT_EQ(state.v.rec.record_sequence_number, 3u);
    EXPECT_EQ(state.v.rec.data_stream.file_size_text, "12");

    // Two records of the same number leave one row, the later list.
    f.attributes.pop_back();
    decode_file_record(make_file_record(f), 1);
    EXPECT_EQ(offsets_row(40), "STANDARD_INFORMATION?56,$FILE_NAME?152,,");
    EXPECT_EQ(state.v.attribute_offsets.size(), 1u);

    // Undo data is walked the same, without a row.
    f.record_number = 41;
    decode_file_record(make_file_record(f), 0);
    EXPECT_EQ(offsets_row(41), "(none)");
}

struct walk_row {
    const char* what;
    bytes record;
    // A result of -1 refuses the record before anything is written; 0 means the walk ran and kept
    // what it had read up to its end.
    int64_t result;
    const char* counts;  // appended to the target text
    const char* row;     // offsets row of record 40
};

// A length below the header size ends the walk before that attribute is counted. A length past the
// record's end stops it only afterwards, so the $FILE_NAME with length 0x10000 is still counted
// and listed at 152. An unknown type also ends the walk: the $FILE_NAME behind type 0x33 is not
// reached.
TEST_F(FileRecords, WalkEndsAtSizesAndLengthsThatCannotBeAnAttribute) {
    // A size other than 0 cuts or zero-fills the finished record to exactly that many bytes, which
    // gives the pair 97 and 98 on both sides of the smallest accepted size.
    const auto record_of = [](std::vector<bytes> attributes, size_t size = 0) {
        file_record_spec f;
        f.attributes = std::move(attributes);
        bytes r = make_file_record(f);
        if (size) r.resize(size, 0);
        return r;
    };
    // Only the length field at offset 4 changes; the attribute's bytes keep their real size, so
    // the next attribute still lies where it would have been.
    const auto with_length = [](bytes a, uint32_t length) {
        put_le(a, 4, length, 4);
        return a;
    };
    const walk_row rows[] = {
        {"97 bytes", record_of({}, 97), -1, "", "(none)"},
        {"98 bytes, end marker first", record_of({}, 98), 0, "", ","},
        {"length 0", record_of({with_length(si_attribute(), 0), fn_attribute(u"x")}), 0, "", ","},
        {"shorter than a header", record_of({with_length(si_attribute(), 8), fn_attribute(u"x")}), 0, "", ","},
        {"reaching past the record", record_of({si_attribute(), with_length(fn_attribute(u"x"), 0x10000)}), 0,
         "$STANDARD_INFORMATION(1)+$FILE_NAME(1)", "STANDARD_INFORMATION?56,$FILE_NAME?152,,"},
        {"unknown type", record_of({si_attribute(), make_attribute({0x33}), fn_attribute(u"x")}), 0,
         "$STANDARD_INFORMATION(1)", "STANDARD_INFORMATION?56,,"},
        {"no end marker",
         [&] {
             file_record_spec f;
             f.attributes = {si_attribute(), fn_attribute(u"x")};
             f.end_marker = false;
             return make_file_record(f);
         }(),
         0, "$STANDARD_INFORMATION(1)+$FILE_NAME(1)", "STANDARD_INFORMATION?56,$FILE_NAME?152,,"},
    };
    for (const auto& r : rows) {
        // Every row uses record number 40, so without a fresh state a row could be compared with
        // the offsets left by the one before.
        SetUp();
        state.v.rec.target_text = "before";
        EXPECT_EQ(decode_file_record(r.record, 1), r.result) << r.what;
        EXPECT_EQ(state.v.rec.target_text, std::string("before") + r.counts) << r.what;
        EXPECT_EQ(offsets_row(40), r.row) << r.what;
        // Ending early is an ordinary outcome of the walk and must not stop the whole parse.
        EXPECT_FALSE(state.v.abort) << r.what;
    }
}

TEST_F(FileRecords, OlderHeaderUsesTheLogRecordsNumber) {
    file_record_spec f;
    // Newer headers keep the record number at 0x2C and the update sequence array after it. An
    // array that starts at 0x2A leaves no room for the number, so it has to come from the log
    // record.
    f.sequence_offset = 0x2A;
    f.record_number = 77;  // not a record number in this header
    f.attributes = {si_attribute()};
    state.v.file_record_number = 99;  // left by an earlier record
    state.v.rec.current_mft_number = 12;
    decode_file_record(make_file_record(f), 1);
    // Both wrong candidates have to lose: 77 from the header bytes and 99 left in the state.
    EXPECT_EQ(state.v.file_record_number, 12);
    EXPECT_EQ(offsets_row(12), "STANDARD_INFORMATION?56,,");
    EXPECT_EQ(offsets_row(99), "(none)");

    // Unknown number: no row at all.
    SetUp();
    state.v.rec.current_mft_number = -1;
    decode_file_record(make_file_record(f), 1);
    EXPECT_TRUE(state.v.attribute_offsets.empty());
}

TEST_F(FileRecords, FolderRecordReportsItsIndexRootAndWalksOn) {
    // The same run list serves as an index allocation once the type is changed. Its buffers lie
    // outside the record, so it adds a count to the target text but no names.
    attribute_spec allocation = non_resident_data(u"$I30");
    allocation.type = 0xA0;
    file_record_spec f;
    f.attributes = {si_attribute(),
                    fn_attribute(u"dir"),
                    make_attribute({0x90, u"$I30", index_root_value(u"in_root.txt")}),
                    make_attribute(allocation),
                    make_attribute({0xB0, u"$I30", bytes(8, 1)}),
                    make_attribute({0x100, u"$TXF_DATA", bytes(16, 0)})};
    EXPECT_NE(decode_file_record(make_file_record(f), 1), -1);
    // The root's entry names the folder's stream first; the counts follow.
    EXPECT_EQ(state.v.rec.target_text,
              "$INDEX_ALLOCATION$STANDARD_INFORMATION(1)+$FILE_NAME(1)+$INDEX_ROOT(1)+$INDEX_ALLOCATION(1)+$BITMAP(1)+"
              "$LOGGED_UTILITY_STREAM(1)");
    // Stored for the change journal, not reported: a folder's entries are live names.
    EXPECT_TRUE(found.names.empty());
    ASSERT_EQ(stored_names().size(), 1u);
    EXPECT_EQ(stored_names()[0].name, u"in_root.txt");

    // A root that needs "INDX" buffers, or one named otherwise, gives nothing.
    for (const auto& root : {make_attribute({0x90, u"$I30", index_root_value(u"big.txt", 1)}),
                             make_attribute({0x90, u"$O", index_root_value(u"other.txt")})}) {
        // Drops the name stored by the folder above; otherwise the empty list expected below could
        // not show that these roots give nothing.
        SetUp();
        f.attributes = {si_attribute(), root};
        decode_file_record(make_file_record(f), 1);
        EXPECT_TRUE(stored_names().empty());
    }
}

TEST_F(FileRecords, InitializeFileRecordSegmentRecordsTheFilesName) {
    file_record_spec f;
    // The DOS name comes first and the long name second, so the row shows which of the two is
    // kept.
    f.attributes = {si_attribute(), fn_attribute(u"ABC~1.TXT", 2), fn_attribute(u"abc long.txt", 1)};
    log_record_spec r;
    r.lsn = 5000;
    r.previous_lsn = 4990;
    r.redo_operation = initialize_file_record_segment;
    r.undo_operation = noop;
    r.redo = make_file_record(f);
    // With four file records to a cluster, VCN 10 starts at record 10 * 4 = 40.
    r.target_vcn = 10;  // record 40
    decode_log_record(make_log_record(r), 5000);
    ASSERT_FALSE(state.v.abort);
    ASSERT_EQ(state.v.reference_names.size(), 1u);
    const auto& row = state.v.reference_names.begin()->second;
    EXPECT_EQ(row[0], "40");
    EXPECT_EQ(row[1], u16(u"abc long.txt")) << "the last $FILE_NAME of the record";
    EXPECT_EQ(row[2], "5000");
}

// One attribute with the target text it must leave. The flag matters because redo and undo data
// can be labelled differently, as the two $BITMAP rows show.
struct attribute_row {
    const char* what;
    bytes attribute;
    uint64_t redo_flag;
    std::string target;
};

// Unlike the record walk, a single attribute replaces the target text instead of appending a
// count, and its label mostly drops the dollar sign. The attribute's name follows after a colon
// for the types whose name is read.
TEST_F(FileRecords, AttributeRecordsNameTheirTarget) {
    const attribute_row rows[] = {
        {"named $DATA, redo", make_attribute(non_resident_data(u"ads1")), 1, "DATA:" + u16(u"ads1")},
        {"named $DATA, undo", make_attribute(non_resident_data(u"ads1")), 0, "DATA:" + u16(u"ads1")},
        {"unnamed $DATA", make_attribute({0x80, {}, bytes(4, 0)}), 1, "DATA"},
        {"$BITMAP $I30, undo", make_attribute({0xB0, u"$I30", bytes(8, 0)}), 0, "BITMAP:$I30"},
        {"$BITMAP $I30, redo", make_attribute({0xB0, u"$I30", bytes(8, 0)}), 1, "$BITMAP:$I30"},
        {"logged utility stream", make_attribute({0x100, u"$TXF_DATA", bytes(8, 0)}), 1,
         "LOGGED_UTILITY_STREAM:$TXF_DATA"},
        {"standard information", si_attribute(), 1, "STANDARD_INFORMATION"},
        {"named EA information", make_attribute({0xD0, u"x", bytes(8, 0)}), 0, "EA_INFORMATION:x"},
        {"object id, name not read", make_attribute({0x40, u"x", bytes(16, 0)}), 1, "OBJECT_ID"},
        {"attribute list from undo, name not read", make_attribute({0x20, u"x", bytes(8, 0)}), 0, "ATTRIBUTE_LIST"},
        {"unknown type", make_attribute({0x33, u"x", bytes(8, 0)}), 1, "unchanged"},
        {"empty data", {}, 1, "unchanged"},
    };
    for (const auto& r : rows) {
        SetUp();
        // Rows that expect "unchanged" prove that an unknown type or empty data writes nothing,
        // not even an empty text.
        state.v.rec.target_text = "unchanged";
        decode_attribute_record(r.attribute, r.redo_flag);
        EXPECT_EQ(state.v.rec.target_text, r.target) << r.what;
    }
}

TEST_F(FileRecords, AttributeRecordOfAFileNameRecordsNonDosNames) {
    // An attribute on its own carries neither a file record number nor an LSN, so both are
    // supplied through the record state.
    state.v.rec.current_mft_number = 40;
    state.v.rec.current_lsn = 900;
    decode_attribute_record(fn_attribute(u"FILE~1.TXT", 2), 1);
    EXPECT_TRUE(state.v.reference_names.empty());
    decode_attribute_record(fn_attribute(u"undo.txt", 1), 0);
    EXPECT_TRUE(state.v.reference_names.empty());
    // Name space 3 is WIN32 and DOS in one name. It counts as a long name, so it is recorded,
    // while pure DOS names and undo data are not.
    decode_attribute_record(fn_attribute(u"file one.txt", 3), 1);
    ASSERT_EQ(state.v.reference_names.size(), 1u);
    EXPECT_EQ(state.v.reference_names.begin()->second[1], u16(u"file one.txt"));

    // An $I30 index root in an attribute record stores its names.
    decode_attribute_record(make_attribute({0x90, u"$I30", index_root_value(u"new.txt")}), 1);
    ASSERT_EQ(stored_names().size(), 1u);
    EXPECT_EQ(state.v.rec.target_text, "INDEX_ROOT:$I30");
}

TEST_F(FileRecords, AttributeReaders) {
    struct name_row {
        std::u16string name;
        uint8_t name_space;
        std::u16string expected;
        const char* space;
    };
    // The bar is replaced as a whole UTF-16 unit. U+7C41 is stored as 41 7C; replacing that second
    // byte by 3A would turn it into U+3A41, another character. A name also ends at its first NUL
    // unit, so "ab", NUL, "cd" reads as "ab".
    const name_row names[] = {
        {u"A|B.TXT", 3, u"A:B.TXT", "DOS+WIN32"},
        {u"\u7C41\u7CFF", 1, u"\u7C41\u7CFF", "WIN32"},  // 0x7C only as a high byte
        {u"SHORT~1", 2, u"SHORT~1", "DOS"},
        {u"odd", 5, u"odd", "UNKNOWN"},
        {std::u16string(u"ab\0cd", 5), 0, u"ab", "POSIX"},
        {u"", 1, u"", "WIN32"},
    };
    for (const auto& n : names) {
        SetUp();
        const bytes a = fn_attribute(n.name, n.name_space);
        decode_file_name(a, 0);
        EXPECT_EQ(state.v.rec.record_name, u16(n.expected));
        EXPECT_EQ(state.v.rec.namespace_text, n.space);
    }

    decode_standard_information(make_attribute({0x10, {}, standard_information_value(0, false)}), 0);
    EXPECT_EQ(state.v.rec.si_usn_text, "0") << "a 48-byte value has no USN";
    // 0x123456789 needs 33 bits; a read of only four bytes would give 0x23456789.
    decode_standard_information(si_attribute(0x123456789), 0);
    EXPECT_EQ(state.v.rec.si_usn_text, std::to_string(0x123456789));

    // The content of a non-resident attribute lies in its clusters, so the value stays empty. The
    // name comes back as plain characters here, not as UTF-16 bytes.
    const attribute_parts data = read_attribute_parts(make_attribute(non_resident_data(u"ads1")));
    EXPECT_TRUE(data.value.empty());
    EXPECT_EQ(data.name, "ads1");
    EXPECT_EQ(data.non_resident, 1u);
    const bytes root = index_root_value(u"x");
    const attribute_parts index = read_attribute_parts(make_attribute({0x90, u"$I30", root}));
    EXPECT_EQ(index.value, root);
    EXPECT_EQ(index.name, "$I30");
    EXPECT_EQ(index.non_resident, 0u);
}

TEST_F(FileRecords, DataRunsRows) {
    debug_folder out;
    auto& rec = state.v.rec;
    rec.redo_operation = initialize_file_record_segment;
    rec.undo_operation = noop;
    rec.current_lsn = 5000;
    rec.current_mft_number = 40;
    state.v.record_offset = 0x1234;
    file_record_spec f;
    f.attributes = {fn_attribute(u"big.bin"), make_attribute(non_resident_data())};
    const bytes record = make_file_record(f);
    decode_file_record(record, 1);
    decode_file_record(record, 0);  // undo data: no row

    const auto lines = out.lines("LogFile_DataRuns.csv");
    // The header line and one row: of the two decodes, only the redo one writes.
    ASSERT_EQ(lines.size(), 2u);
    const auto fields = csv_fields(lines[1]);
    ASSERT_EQ(fields.size(), 18u);
    // The first attribute starts at 0x38, the $FILE_NAME takes 104 bytes and the run list of an
    // unnamed non-resident attribute starts 0x40 into it: 56 + 104 + 64 = 224.
    const size_t pairs_at = 0x38 + f.attributes[0].size() + 0x40;
    const std::vector<std::string> expected = {
        "0x00001234", "40",
        "0",          u16(u"big.bin"),
        "5000",       "InitializeFileRecordSegment",
        "Noop",       "0",
        "0",          "",
        "",           "",
        "01",         "0",
        "5000",       "5000",
        "64",         bytes_to_hex(byte_span(record).subspan(pairs_at))};  // the run list and all after it
    EXPECT_EQ(fields, expected);
}

TEST_F(FileRecords, DataStreamTexts) {
    // This refers into the shared state itself, so it shows the current texts after each SetUp as
    // well.
    auto& s = state.v.rec.data_stream;
    // A negative mapping-pairs offset would read before the attribute.
    attribute_spec negative = non_resident_data();
    // The offset is read as a signed 16-bit number: 65520 - 65536 = -16. The text still reports
    // it, but no pairs are taken.
    negative.mapping_pairs_offset = 0xFFF0;
    decode_data_attribute(make_attribute(negative), 0, 0);
    EXPECT_EQ(s.mapping_pairs_offset_text, "-16");
    EXPECT_TRUE(s.mapping_pairs.empty());

    // A resident stream after a non-resident one keeps its pairs and unit.
    SetUp();
    attribute_spec compressed = non_resident_data(u"a|b");
    compressed.compression_unit = 4;
    // The compressed bit 0x0001 and the sparse bit 0x8000 are both set; the text names only the
    // first.
    compressed.flags = 0x8001;
    decode_data_attribute(make_attribute(compressed), 0, 0);
    EXPECT_EQ(s.stream_name, u16(u"a:b"));
    EXPECT_EQ(s.flags_text, "COMPRESSED");
    decode_data_attribute(make_attribute({0x80, {}, bytes(12, 0)}), 0, 0);
    EXPECT_EQ(s.file_size_text, "12");
    EXPECT_EQ(s.initialized_size_text, "12");
    EXPECT_EQ(s.compression_unit_text, "4");
    // The name "a|b" takes 6 bytes after the 64-byte header, and the pairs start at the next
    // multiple of 8: 64 + 6 = 70, rounded up to 72.
    EXPECT_EQ(s.mapping_pairs_offset_text, "72");
    // Five run list bytes make ten hex digits. Only the start is compared, since the kept bytes
    // may go on past the closing 0.
    EXPECT_EQ(bytes_to_hex(s.mapping_pairs).substr(0, 10), "2102341200");
    EXPECT_EQ(s.stream_name, u16(u"a:b")) << "an unnamed stream keeps the name";

    // The undo form returns the name and keeps no sizes.
    SetUp();
    EXPECT_EQ(decode_data_attribute_named(make_attribute(non_resident_data(u"s")), 0, 0), u16(u"s"));
    EXPECT_TRUE(s.file_size_text.empty());
    EXPECT_TRUE(s.mapping_pairs.empty());
    EXPECT_TRUE(s.non_resident.empty());
}

// A name that begins with = or @ gets an apostrophe in front, so a spreadsheet takes it as text.
// Fields 3 and 10 of a row are the record name and the stream name.
TEST_F(FileRecords, DataRunsFieldsFromDiskCannotStartAFormula) {
    debug_folder out;
    state.v.rec.current_mft_number = 40;
    state.v.rec.record_name = "=1+1";
    decode_data_attribute(make_attribute(non_resident_data(u"@SUM(A1)")), 0, 1);
    attribute_spec negative = non_resident_data();
    // As a signed number this is 65528 - 65536 = -8. A minus can open a formula too, so this
    // checks that plain numbers are told apart from text.
    negative.mapping_pairs_offset = 0xFFF8;
    decode_data_attribute(make_attribute(negative), 0, 1);
    const auto lines = out.lines("LogFile_DataRuns.csv");
    // The header line and one row for each of the two redo decodes.
    ASSERT_EQ(lines.size(), 3u);
    const auto first = csv_fields(lines[1]);
    EXPECT_EQ(first[3], "'=1+1");
    EXPECT_EQ(first[10], "'" + u16(u"@SUM(A1)"));
    EXPECT_EQ(csv_fields(lines[2])[16], "-8") << "a plain number stays a number";
}

}  // namespace
