// Journals written by Windows: every record page passes its fix-up and the
// walk reaches the records that name the files of the deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

void no_callback(const char16_t*, const char*, const char*, const char*, const char*, void*) { FAIL(); }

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

void expect_sound_records(const std::vector<seen_record>& records) {
    for (const auto& r : records) {
        ASSERT_GE(r.bytes.size(), 48u);
        EXPECT_EQ(r.bytes.size(), 48 + field_at(r.bytes, 24, 4));
        EXPECT_LE(r.lsn, r.lsn_limit);
    }
}

TEST(RealJournal, Windows7LogFile) {
    const bytes journal = read_whole_file(testdata + "/logfile/LogFile_7.bin");
    ASSERT_EQ(journal.size(), 172032u);
    EXPECT_EQ(check_record_pages(journal), 40u);

    record_collector seen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_journal_bytes(journal, 0, nullptr, no_callback), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(seen.records.size(), 750u);
    expect_sound_records(seen.records);
    EXPECT_TRUE(some_record_names(seen.records, u"find_me.txt"));
}

TEST(RealJournal, WindowsXpVolume) {
    const std::string dir = temp_dir();
    const std::string cmd = "unzip -q -o '" + testdata + "/ntfs/7-undel-ntfs.zip' -d '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string image = dir + "/7-undel-ntfs/7-ntfs-undel.dd";

    const bytes journal = read_logfile(image, 0, 0);
    ASSERT_EQ(journal.size(), 2u << 20);
    EXPECT_EQ(check_record_pages(journal), 76u);

    record_collector seen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_resp(image.c_str(), 0, 0, 0, nullptr, no_callback), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_GT(seen.records.size(), 1000u);
    expect_sound_records(seen.records);
    for (const char16_t* name : {u"frag1.dat", u"frag2.dat", u"sing1.dat", u"mult1.dat", u"res1.dat", u"dir1",
                                 u"mult2.dat", u"frag3.dat", u"dir3", u"sing2.dat"})
        EXPECT_TRUE(some_record_names(seen.records, name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
    fs::remove_all(dir);
}

}  // namespace
