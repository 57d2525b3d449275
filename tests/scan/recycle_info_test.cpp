// "$I" records: the real Windows samples and crafted bad ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/builders/recycle_bin_walks.h"
#include "main/scan/recycle_bin_scan.h"
#include "platform/base/utf_convert.h"

namespace {

// Feeds bytes to the recycle-record parser, the exFAT name converter and the plain-file reader,
// and compares what comes back. Real "$I" files are loaded from the test data folder, while the
// bad records are built in memory, so that a count or an ending can be wrong on purpose. The
// parser cases pass an exact byte count, which is the bound the parser has to keep. The file test
// writes its own file, reads it under several limits and removes it.
std::vector<unsigned char> read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// FILETIME of a UTC time with milliseconds.
uint64_t filetime_of(int64_t unix_seconds, int millis) {
    // FILETIME counts 100 ns ticks from 1601, and 11644473600 is the number of seconds from then
    // to 1970; a second is 10000000 ticks, a millisecond 10000.
    return static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ull + static_cast<uint64_t>(millis) * 10000ull;
}

TEST(RecycleInfo, RealSamples) {
    struct sample {
        const char* file;
        int version;
        uint64_t size;
        uint64_t filetime;
        const char* path;
    };
    const sample samples[] = {
        {"$II3DF3L.zip", 1, 724919, filetime_of(1331585398, 633),
         "C:\\Users\\bogus\\Documents\\RandomResearch\\Archives.zip"},
        {"$I103S5F.jpg", 2, 222255, filetime_of(1467236265, 618), "C:\\Users\\random\\Downloads\\bunnies.jpg"},
    };
    for (const auto& s : samples) {
        auto bytes = read_all(std::string(RESTOMEL_TESTDATA) + "/recyclebin/" + s.file);
        // A file that can't be opened reads as no bytes, so this stops the test before the parser
        // is blamed.
        ASSERT_FALSE(bytes.empty()) << s.file;
        recycle_info info = parse_recycle_info(bytes.data(), bytes.size());
        EXPECT_EQ(info.version, s.version) << s.file;
        EXPECT_EQ(info.size, s.size) << s.file;
        // The expected times are known to the millisecond only, so both sides drop the ticks below
        // it.
        EXPECT_EQ(info.deleted_filetime / 10000, s.filetime / 10000) << s.file;
        EXPECT_EQ(base::utf16_to_utf8(info.former_path), s.path) << s.file;
    }
}

// Builds a version 2 record: version at byte 0, size 16 at byte 8, character count at 24 and
// UTF-16 path from 28. The count is written as given, whatever the path's length, which lets a
// case make the two disagree.
std::vector<unsigned char> v2_record(uint32_t count, const std::u16string& path) {
    std::vector<unsigned char> r(28 + path.size() * 2, 0);
    r[0] = 2;
    r[8] = 0x10;
    std::memcpy(&r[24], &count, 4);
    std::memcpy(&r[28], path.data(), path.size() * 2);
    return r;
}

TEST(RecycleInfo, CraftedRecordsNeverReadPastTheBytes) {
    struct crafted {
        const char* what;
        std::vector<unsigned char> bytes;
        int version;
        std::u16string path;
    };
    std::vector<unsigned char> v1_unterminated = {1, 0, 0, 0, 0, 0, 0, 0};
    // The zeros up to byte 24 stand for size and time; the path starts there in version 1, with no
    // count before it.
    v1_unterminated.resize(24, 0);
    for (char16_t c : std::u16string(u"C:\\a")) {
        v1_unterminated.push_back(static_cast<unsigned char>(c));
        v1_unterminated.push_back(0);
    }
    // The count includes the closing zero: 5 gives the 4 characters C:\x. A count of 0 must not
    // wrap when that zero is taken off, and 0xFFFFFFFF must end at the 8 characters the record
    // holds.
    const crafted cases[] = {
        {"v2 count 0 gives no path", v2_record(0, u"C:\\x.txt"), 2, u""},
        {"v2 count larger than the record is cut at its end", v2_record(0xFFFFFFFF, u"C:\\x.txt"), 2, u"C:\\x.txt"},
        {"v2 count as written", v2_record(5, u"C:\\x.txt"), 2, u"C:\\x"},
        {"v1 path without its zero ends with the record", v1_unterminated, 1, u"C:\\a"},
        {"unknown version gives no path", {3, 0, 0, 0}, 3, u""},
        {"a record of 3 bytes", {2, 0, 0}, 2, u""},
        {"an empty record", {}, 0, u""},
    };
    for (const auto& c : cases) {
        recycle_info info = parse_recycle_info(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(info.version, c.version) << c.what;
        EXPECT_EQ(info.former_path, c.path) << c.what;
    }
}

TEST(RecycleInfo, ExfatNames) {
    struct name_case {
        const char* what;
        std::string bytes;
        bool ok;
        std::u16string text;
    };
    // Two literals are split because a hex escape takes in every hex digit after it: \x80a would
    // be one escape. C0 AF is a two-byte spelling of "/", ED A0 80 is U+D800, and F4 90 80 80 is
    // U+110000.
    const name_case cases[] = {
        {"ascii", "a.txt", true, u"a.txt"},
        {"cyrillic", "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82", true, u"тест"},
        {"C3 28 is malformed", "\xc3\x28", false, u""},
        {"stray continuation",
         "\x80"
         "a",
         false, u""},
        {"cut short at the end is accepted", "a\xd1", true, u"a"},
        {"four-byte sequence", "\xf0\x9f\x98\x80", true, u"\U0001F600"},
        {"an overlong slash is malformed, not a separator",
         "a\xc0\xaf"
         "b",
         false, u""},
        {"an encoded surrogate is malformed", "\xed\xa0\x80", false, u""},
        {"past U+10FFFF is malformed", "\xf4\x90\x80\x80", false, u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(exfat_name_to_utf16(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), out),
                  c.ok)
            << c.what;
        // The text is compared for accepted names only; what a refused name leaves in out is not
        // part of the check.
        if (c.ok) {
            EXPECT_EQ(out, c.text) << c.what;
        }
    }
}

TEST(DirectReads, PlainFileReadsAreBoundedByTheFile) {
    const std::string path = ::testing::TempDir() + "plain_read.bin";
    {
        // The block closes the stream, so all 100 bytes are in the file before the first read.
        std::ofstream f(path, std::ios::binary);
        f << std::string(100, 'a');
    }
    std::vector<unsigned char> buffer(512);
    struct read_case {
        const char* what;
        std::string path;
        uint64_t max;
        uint64_t expected;
    };
    const read_case cases[] = {
        {"limited by the file", path, 512, 100},
        {"limited by the maximum", path, 10, 10},
        {"a missing file", path + ".missing", 512, 0},
        {"a folder is no file", ::testing::TempDir(), 512, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(read_plain_file(c.path, c.max, buffer.data()), c.expected) << c.what;
    EXPECT_EQ(read_plain_file(path, 512, nullptr), 0u);
    std::remove(path.c_str());
}

}  // namespace
