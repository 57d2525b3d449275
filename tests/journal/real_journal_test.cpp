// Journals written by Windows: every record page passes its fix-up, the walk
// reaches the records that name the files of the deletions, and their names
// reach the result callback with their parent folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "found_name_collector.h"
#include "journal/core/page_fixup.h"
#include "journal/core/parse_driver.h"
#include "journal/core/volume_reader.h"
#include "journal/core/zentrel.h"
#include "journal_builders.h"
#include "journal_observer.h"

using namespace zentrel;
using namespace journal_test;
namespace fs = std::filesystem;

namespace {

const std::string testdata = JOURNAL_TESTDATA;

// The journals come from the shared folder beside the checkout, which CI
// always has: without it each test fails with one line, never passes.
class RealJournal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(testdata)) GTEST_FAIL() << "needs the shared test data, not found at " << testdata;
    }
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

size_t check_record_pages(const bytes& journal) {
    size_t pages = 0;
    for (size_t at = 0; at + 4096 <= journal.size(); at += 4096) {
        const byte_span page(journal.data() + at, 4096);
        if (std::memcmp(page.data(), "RCRD", 4) != 0) continue;
        journal_page fixed;
        EXPECT_TRUE(apply_fixup(page, fixed)) << "page at " << at;
        ++pages;
    }
    return pages;
}

bool some_record_names(const std::vector<seen_record>& records, const std::u16string& name) {
    const auto* n = reinterpret_cast<const uint8_t*>(name.data());
    const size_t len = name.size() * 2;
    for (const auto& r : records)
        if (std::search(r.bytes.begin(), r.bytes.end(), n, n + len) != r.bytes.end()) return true;
    return false;
}

// Records of the walk are whole and inside their window; carved ones may be
// cut at the end of the carved bytes. No offset of a page is decoded twice.
void expect_sound_records(const std::vector<seen_record>& records) {
    std::set<std::pair<uint64_t, uint64_t>> offsets;
    for (const auto& r : records) {
        ASSERT_GE(r.bytes.size(), 40u);
        EXPECT_LE(r.bytes.size(), 48 + field_at(r.bytes, 24, 4));
        if (r.carving_depth == 0) {
            EXPECT_EQ(r.bytes.size(), 48 + field_at(r.bytes, 24, 4));
            EXPECT_LE(r.lsn, r.lsn_limit);
        }
        EXPECT_TRUE(offsets.insert({r.page_offset, r.record_offset}).second) << "decoded twice: " << r.record_offset;
    }
}

struct expected_name {
    std::u16string name;
    const char* parent;
    const char* reference;
};

TEST_F(RealJournal, Windows7LogFile) {
    const bytes journal = read_whole_file(testdata + "/logfile/LogFile_7.bin");
    ASSERT_EQ(journal.size(), 172032u);
    EXPECT_EQ(check_record_pages(journal), 40u);

    record_collector seen;
    name_collector found;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_journal_bytes(journal, 0, &found, name_collector::callback), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(seen.records.size(), 750u);
    expect_sound_records(seen.records);
    EXPECT_TRUE(some_record_names(seen.records, u"find_me.txt"));
    // The file created and deleted, once; names of files only created (the
    // index root of a folder's whole file record) are no deletions.
    EXPECT_EQ(std::count_if(found.names.begin(), found.names.end(),
                            [](const reported_name& n) { return n.name == u"find_me.txt"; }),
              1);
    EXPECT_TRUE(found.has(u"find_me.txt", "5"));
    for (const auto& n : found.names) {
        if (n.name == u"find_me.txt") {
            EXPECT_EQ(n.reference, "40");
        }
    }
    EXPECT_FALSE(found.has(u"$TxfLog.blf", "29"));
    EXPECT_FALSE(found.has(u"$Tops", "29"));
}

TEST_F(RealJournal, IndexRowsOfTheDebugCsv) {
    const bytes journal = read_whole_file(testdata + "/logfile/LogFile_7.bin");
    const std::string dir = temp_dir();
    ASSERT_TRUE(showDebugMessage(true, dir.c_str()));
    name_collector found;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_journal_bytes(journal, 0, &found, name_collector::callback), 0);
    testing::internal::GetCapturedStderr();
    showDebugMessage(false, nullptr);
    const bytes csv = read_whole_file(dir + "/LogFile_INDX_I30.csv");
    const std::string text(csv.begin(), csv.end());
    EXPECT_EQ(text.rfind("\"lf_Offset\",\"lf_LSN\"", 0), 0u);
    EXPECT_NE(text.find("\"find_me.txt\",\"0\",\""), std::string::npos);
    // One row per accepted entry, DOS names included: at least one per report.
    EXPECT_GT(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), found.names.size());
    // $DATA attributes of file records and size updates give DataRuns rows.
    const bytes runs = read_whole_file(dir + "/LogFile_DataRuns.csv");
    const std::string runs_text(runs.begin(), runs.end());
    EXPECT_GT(std::count(runs_text.begin(), runs_text.end(), '\n'), 50);
    EXPECT_NE(runs_text.find("\"InitializeFileRecordSegment\""), std::string::npos);
    EXPECT_NE(runs_text.find("\"SetNewAttributeSizes\""), std::string::npos);
    fs::remove_all(dir);
}

TEST_F(RealJournal, WindowsXpVolume) {
    setenv("TZ", "UTC", 1);  // the names' times are local times
    tzset();
    const std::string dir = temp_dir();
    const std::string cmd = "unzip -q -o '" + testdata + "/ntfs/7-undel-ntfs.zip' -d '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string image = dir + "/7-undel-ntfs/7-ntfs-undel.dd";

    const bytes journal = read_logfile(image, 0, 0);
    ASSERT_EQ(journal.size(), 2u << 20);
    EXPECT_EQ(check_record_pages(journal), 76u);

    record_collector seen;
    name_collector found;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_resp(image.c_str(), 0, 0, 0, &found, name_collector::callback), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(seen.records.size(), 1000u);
    expect_sound_records(seen.records);
    // Every deleted file and folder of the image, under its parent folder:
    // the root is 5, dir1 is 33, dir2 34, and dir3 was 37 before res1.dat took its record.
    const expected_name deleted[] = {
        {u"res1.dat", "5", "37"},   {u"sing1.dat", "5", "31"}, {u"mult1.dat", "5", "32"},  {u"frag1.dat", "5", "29"},
        {u"frag2.dat", "5", "30"},  {u"dir1", "5", "33"},      {u"mult2.dat", "33", "36"}, {u"dir2", "33", "34"},
        {u"frag3.dat", "34", "35"}, {u"dir3", "5", "37"},      {u"sing2.dat", "37", "38"},
    };
    // Besides them only the old names of renames (System Volume Information's
    // tracking.log and $Quota moved to $Extend): the journal alone cannot
    // tell those from deletions. One report per file reference and sequence.
    std::multiset<std::u16string> names;
    for (const auto& n : found.names) names.insert(n.name);
    std::multiset<std::u16string> expected = {u"$Quota", u"tracking.log.bak", u"tracking.log.tmp"};
    for (const auto& d : deleted) expected.insert(d.name);
    EXPECT_EQ(names, expected);
    for (const auto& d : deleted) {
        bool seen_name = false;
        for (const auto& n : found.names) {
            if (n.name != d.name) continue;
            seen_name = true;
            EXPECT_EQ(n.parent, d.parent) << narrow(d.name);
            EXPECT_EQ(n.reference, d.reference) << narrow(d.name);
            EXPECT_EQ(n.time.substr(0, 10), "2004-02-29") << narrow(d.name);
        }
        EXPECT_TRUE(seen_name) << narrow(d.name);
    }
    fs::remove_all(dir);
}

}  // namespace
