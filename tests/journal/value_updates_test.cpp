// Resident value updates and the extraction of extended attribute values:
// only into the debug folder, under escaped and bounded names, within caps,
// and continued only by records of the same file and attribute.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "debug_folder.h"
#include "decoder_fixture.h"
#include "journal/decoders/value_updates.h"
#include "journal_builders.h"
#include "record_builders.h"

using namespace zentrel;
using namespace journal_test;
namespace fs = std::filesystem;

namespace {

using ValueUpdates = decoder_test;

// An extended attribute entry: header, name, NUL, value.
bytes ea_entry(const std::string& name, const std::string& value, int size = -1) {
    // Eight header bytes: the entry's size in four, one left zero, the name's length in one and
    // the value's length in two.
    bytes b(8, 0);
    // The computed size covers the header, the name, its NUL and the value, so ("ABC", "value")
    // gives 9 + 3 + 5 = 17. A size passed in replaces it and lets a test write one that does not
    // fit.
    put_le(b, 0, size < 0 ? 9 + name.size() + value.size() : static_cast<size_t>(size), 4);
    b[5] = static_cast<uint8_t>(name.size());
    put_le(b, 6, value.size(), 2);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Sets the fields that decide which file and attribute the next data belongs to and which LSN goes
// into an output's name. The attribute is kept high byte first, so 0x0048 becomes {0x00, 0x48}.
void as_record(int64_t file, uint64_t lsn, uint16_t target_attribute) {
    auto& rec = state.v.rec;
    rec.saved_mft_number = file;
    rec.current_lsn = lsn;
    rec.target_attribute = {static_cast<uint8_t>(target_attribute >> 8), static_cast<uint8_t>(target_attribute)};
}

TEST_F(ValueUpdates, ResidentUpdatesOfTheStandardInformation) {
    auto& rec = state.v.rec;
    // Room for four times of eight bytes each.
    const bytes times(32, 0);
    rec.offset_in_mft = 56;
    rec.target_text = "$FILE_NAME";
    op_update_resident_value(times, 1);
    EXPECT_EQ(rec.target_text, "$STANDARD_INFORMATION");

    rec.offset_in_mft = 200;
    // A text the decoder would not write itself, so any change by the calls below would show.
    rec.target_text = "DATA";
    op_update_resident_value(times, 1);
    op_update_resident_value(times, 0);
    EXPECT_EQ(rec.target_text, "DATA");
    rec.offset_in_mft = 56;
    op_update_resident_value(times, 0);
    EXPECT_EQ(rec.target_text, "DATA") << "undo data is not used";

    // One line per covered time that has no local time.
    const bytes bad(32, 0xFF);
    // The data begins at the given offset into the four times. From 16 the last two remain. From
    // 12 the second time is cut in half and skipped, which again leaves the two at 16 and 24.
    for (const auto& [start, lines] : {std::pair{0u, 4u}, std::pair{16u, 2u}, std::pair{12u, 2u}}) {
        rec.attribute_offset = start;
        testing::internal::CaptureStderr();
        decode_partial_standard_information(byte_span(bad).first(32 - start));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), lines) << start;
    }
}

TEST_F(ValueUpdates, NothingIsExtractedWithoutTheDebugFolder) {
    const std::string here = fs::current_path();
    const std::string dir = temp_dir();
    // Working from an empty folder catches a file written under a relative path as well.
    fs::current_path(dir);
    as_record(40, 5000, 0x40);
    op_update_non_resident_value(ea_entry("ABC", "value"));
    // The old folder is restored before the checks, because the temporary one is removed at the
    // end.
    fs::current_path(here);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(state.v.extractions.size(), 1u) << "the header row only";
    fs::remove_all(dir);
}

TEST_F(ValueUpdates, EntriesAreExtractedIntoTheDebugFolder) {
    debug_folder out;
    as_record(40, 5000, 0x40);
    // 12 is the entry's true size here: eight header bytes, "ABC" and the NUL, with no value after
    // them.
    op_update_non_resident_value(ea_entry("ABC", "", 12));
    const std::string name = "NonResidentExtractMFT(40)_EaName(ABC)_LSN(5000).bin";
    ASSERT_EQ(state.v.extractions.size(), 2u);
    // Row 0 holds the column headings, so the first extracted value is row 1.
    const auto& row = state.v.extractions.at(1);
    EXPECT_EQ(row[1].number, 12u);
    EXPECT_EQ(row[2].text, "ABC");
    // The bytes taken from the entry so far, header and name included. It equals the size in
    // row[1] because the entry is complete.
    EXPECT_EQ(row[3].number, 12u);
    EXPECT_EQ(row[8].text, name);
    EXPECT_TRUE(fs::exists(out.path + "/" + name)) << "an empty value still makes its file";
    EXPECT_EQ(out.file(name), "");

    as_record(41, 5001, 0x40);
    op_update_non_resident_value(ea_entry("X", "hello"));
    EXPECT_EQ(out.file("NonResidentExtractMFT(41)_EaName(X)_LSN(5001).bin"), "hello");

    // Entries refused before a row is made.
    as_record(42, 5002, 0x40);
    bytes cut_name = ea_entry("NAME", "v");
    // The eight header bytes and two of the four letters remain.
    cut_name.resize(10);  // the name runs past the data
    for (const bytes& refused :
         {ea_entry("BIG", "v", 0x10000), ea_entry("V", "value", 5), ea_entry("", "v"), cut_name, bytes{}})
        op_update_non_resident_value(refused);
    // The heading and the two values above. A refused entry adds neither a row nor a file.
    EXPECT_EQ(state.v.extractions.size(), 3u);
    EXPECT_EQ(out.files().size(), 5u) << "two extraction files beside the three CSV files";
}

TEST_F(ValueUpdates, HostileNamesStayInsideTheFolder) {
    debug_folder out;
    // Bytes that could act in a path become a percent sign and two hex digits. The percent sign is
    // escaped too, so a name that already reads "%2f" cannot end up equal to an escaped slash. The
    // 200 letters are cut to 96, and the row of slashes is cut after a whole escape.
    const std::pair<std::string, std::string> names[] = {
        {"../../x", "..%2f..%2fx"},
        {"a/b", "a%2fb"},
        {"%2f", "%252f"},
        {std::string("\xff\x01 *", 4), "%ff%01%20%2a"},
        {std::string(255, '/'), std::string("%2f").append("%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f"
                                                          "%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f%2f")},
        {std::string(200, 'a'), std::string(96, 'a')},
    };
    // Each name gets its own LSN, which is part of the file name, so no two rows share a file.
    uint64_t lsn = 6000;
    for (const auto& [name, escaped] : names) {
        const std::string expected =
            "NonResidentExtractMFT(40)_EaName(" + escaped + ")_LSN(" + std::to_string(lsn) + ").bin";
        EXPECT_EQ(extraction_file_name(40, name, lsn), expected);
        // 255 bytes is the usual limit for one file name on Linux.
        EXPECT_LE(expected.size(), 255u);
        as_record(40, lsn, 0x40);
        op_update_non_resident_value(ea_entry(name, "v"));
        EXPECT_EQ(out.file(expected), "v") << escaped;
        ++lsn;
    }
    // The folder's three CSV files and one file for each name, so nothing was written under a
    // further name.
    EXPECT_EQ(out.files().size(), 3u + std::size(names));
}

TEST_F(ValueUpdates, ValueSpreadOverRecordsIsContinuedBySameFileAndAttribute) {
    debug_folder out;
    // The entry is 9 + 4 + 10 = 23 bytes long. The first record carries 16 of them and the second
    // the other 7.
    const bytes whole = ea_entry("LONG", "0123456789");
    const bytes first(whole.begin(), whole.begin() + 16);  // header, name, NUL, "012"
    bytes second(whole.begin() + 16, whole.end());         // "3456789", then a new entry
    const bytes next = ea_entry("NEXT", "n");
    second.insert(second.end(), next.begin(), next.end());

    as_record(40, 7000, 0x40);
    op_update_non_resident_value(first);
    // The seven bytes are exactly as many as LONG still lacks, so a wrong continuation would give
    // "012zzzzzzz". As a new entry they are shorter than the eight-byte header and are refused,
    // and LONG stays open.
    as_record(40, 7001, 0x48);  // another attribute of the file: a new entry, refused
    op_update_non_resident_value(bytes(7, 'z'));
    as_record(99, 7002, 0x40);  // another file
    op_update_non_resident_value(bytes(7, 'z'));
    as_record(40, 7003, 0x40);
    // The first seven bytes finish LONG, and the rest is read as a new entry under the current
    // record's LSN. That is why LONG's file carries 7000 and NEXT's carries 7003.
    op_update_non_resident_value(second);

    EXPECT_EQ(out.file("NonResidentExtractMFT(40)_EaName(LONG)_LSN(7000).bin"), "0123456789");
    EXPECT_EQ(out.file("NonResidentExtractMFT(40)_EaName(NEXT)_LSN(7003).bin"), "n");
    EXPECT_EQ(state.v.extractions.at(1)[3].number, whole.size());

    // A finished value is not continued: the next data starts an entry.
    as_record(40, 7004, 0x40);
    op_update_non_resident_value(bytes(4, 'q'));
    EXPECT_EQ(out.file("NonResidentExtractMFT(40)_EaName(LONG)_LSN(7000).bin"), "0123456789");
}

TEST_F(ValueUpdates, OutputsAreCappedAndNeverFollowLinks) {
    debug_folder out;
    const std::string full = "NonResidentExtractMFT(40)_EaName(FULL)_LSN(1).bin";
    {
        std::ofstream f(out.path + "/" + full, std::ios::binary);
        // The output already exists at its full size before the entry arrives. The size check
        // below also shows that it is neither emptied nor extended.
        f << std::string(max_extraction_file_size, 'x');
    }
    as_record(40, 1, 0x40);
    op_update_non_resident_value(ea_entry("FULL", "more"));
    EXPECT_EQ(fs::file_size(out.path + "/" + full), max_extraction_file_size);
    EXPECT_EQ(state.v.extractions.at(1)[3].number, 0u) << "nothing written";

    const std::string victim = out.path + "-victim";
    { std::ofstream(victim) << "keep"; }
    // The link sits under the exact name the next extraction will use, and its target lies outside
    // the folder.
    fs::create_symlink(victim, out.path + "/NonResidentExtractMFT(40)_EaName(LINK)_LSN(2).bin");
    as_record(40, 2, 0x40);
    op_update_non_resident_value(ea_entry("LINK", "evil"));
    {
        std::ifstream in(victim);
        std::string s;
        in >> s;
        EXPECT_EQ(s, "keep");
    }
    fs::remove(victim);

    // At most a fixed number of extracted values per parse.
    for (uint64_t lsn = 10; lsn < 10 + max_extraction_rows + 50; ++lsn) {
        // A new LSN each time makes every entry a value of its own.
        as_record(40, lsn, 0x40);
        op_update_non_resident_value(ea_entry("N", "v"));
    }
    // The cap counts rows, to which the heading adds one. The row made for FULL uses up part of
    // it, and the entries past the cap are dropped.
    EXPECT_EQ(state.v.extractions.size(), max_extraction_rows + 1);
}

}  // namespace
