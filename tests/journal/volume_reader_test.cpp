/*
 * Writes small NTFS volumes into an image file and checks that the log file read back from them is
 * byte for byte the one put in. A test lays out the journal with write_ntfs_volume, may damage
 * single bytes with patch, and then calls read_logfile for the bytes alone or run for a whole
 * parse. The parser keeps its debug switch and the last volume in global state, so the switch is
 * turned off after each test and get_logfile needs a parse before it. Failures must show as -1 or
 * an empty result, without a callback.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "journal/core/parse_state.h"
#include "journal/core/volume_reader.h"
#include "journal/core/zentrel.h"
#include "journal_builders.h"
#include "journal_observer.h"

using namespace zentrel;
using namespace journal_test;
namespace fs = std::filesystem;

namespace {

// Global because the callback is a plain function without access to the fixture. It is set back to
// zero by run before each parse.
int callbacks = 0;
void count_callback(const char16_t*, const char*, const char*, const char*, const char*, void*) { ++callbacks; }

// Two restart pages and six record pages, in two fragments stored backwards
// on the volume (clusters 20-23, then 10-13).
bytes small_journal() {
    bytes j = make_rstr_page();
    const bytes r2 = make_rstr_page(2);
    j.insert(j.end(), r2.begin(), r2.end());
    for (uint64_t i = 0; i < 6; ++i) {
        // The LSNs rise from 10000 in steps of 10, one record to a page, so a page read out of
        // order shows up as an LSN in the wrong place.
        const uint64_t lsn = 10'000 + 10 * i;
        const bytes p = make_rcrd_page({lsn, 1, 1, 0, lsn}, make_record(lsn, 0, 40));
        j.insert(j.end(), p.begin(), p.end());
    }
    return j;
}

// The MFT starts at cluster 4. The runs are listed in the order of the file, so the step from
// cluster 20 to 10 is stored as a negative difference.
const ntfs_volume_spec fragmented{4, {{20, 4}, {10, 4}}, 64};

class VolumeReader : public ::testing::Test {
protected:
    std::string dir = temp_dir();
    // Built from dir, which therefore has to be declared before it.
    std::string image = dir + "/disk.img";
    bytes journal = small_journal();
    // The volume starts 1 MiB into the image, so a read that forgets the offset lands in the wrong
    // place.
    static constexpr uint64_t partition = 1 << 20;

    void TearDown() override {
        // The debug switch outlives a parse and would otherwise carry over into the next test,
        // pointing at a folder that is gone.
        showDebugMessage(false, nullptr);
        fs::remove_all(dir);
    }

    int run(uint64_t offset, uint64_t length, std::string* err = nullptr) {
        callbacks = 0;
        testing::internal::CaptureStderr();
        const int result = get_resp(image.c_str(), offset, length, 0, nullptr, count_callback);
        const std::string text = testing::internal::GetCapturedStderr();
        if (err) *err = text;
        return result;
    }

    // The position counts from the start of the volume, not of the image. The file is opened for
    // update, which keeps everything around the patched bytes.
    void patch(uint64_t at, const bytes& b) {
        FILE* f = fopen(image.c_str(), "r+b");
        ASSERT_TRUE(f);
        fseek(f, static_cast<long>(partition + at), SEEK_SET);
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
};

TEST_F(VolumeReader, ReadsAFragmentedJournalOfAPartitionInsideAnImage) {
    const uint64_t length = write_ntfs_volume(image, partition, fragmented, journal);
    EXPECT_EQ(read_logfile(image, partition, length), journal);
    // The collector has to exist before the parse to see its records.
    record_collector seen;
    EXPECT_EQ(run(partition, length), 0);
    ASSERT_EQ(seen.records.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(seen.records[i].lsn, 10'000 + 10 * i);
        // The offset counts within the log file and not on the volume. Two restart pages come
        // first, so the first record page is at 2 * 4096 = 8192, although it lies elsewhere in the
        // image.
        EXPECT_EQ(seen.records[i].page_offset, (2 + i) * 4096);
    }
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(get_state());
}

TEST_F(VolumeReader, LengthZeroTakesTheRestOfTheFile) {
    write_ntfs_volume(image, partition, fragmented, journal);
    EXPECT_EQ(read_logfile(image, partition, 0), journal);
}

TEST_F(VolumeReader, AnMftBeyondFourGibIsLocated) {
    // 5 GiB in clusters of 4096 bytes is cluster 1310720. The byte offset no longer fits in 32
    // bits, so a truncated product would read the wrong place.
    const uint64_t far = (uint64_t{5} << 30) / 4096;  // sparse file
    const ntfs_volume_spec spec{far, {{far + 8, 4}, {far + 16, 4}}, far + 32};
    const uint64_t length = write_ntfs_volume(image, 0, spec, journal);
    EXPECT_EQ(read_logfile(image, 0, length), journal);
}

TEST_F(VolumeReader, AMissingVolumeFailsWithoutACallback) {
    std::string err;
    image = dir + "/missing.img";
    EXPECT_EQ(run(0, 0, &err), -1);
    EXPECT_EQ(callbacks, 0);
    // True after a failed parse as well, so this tells that the parse has ended and not that it
    // succeeded.
    EXPECT_TRUE(get_state());
    // 2 is ENOENT, the system's code for a file that does not exist.
    EXPECT_NE(err.find("错误代码: 2"), std::string::npos);
    EXPECT_NE(err.find("文件未找到，检查设备路径!"), std::string::npos);
    EXPECT_EQ(get_resp(nullptr, 0, 0, 0, nullptr, count_callback), -1);
    EXPECT_EQ(get_resp(image.c_str(), 0, 0, 0, nullptr, nullptr), -1);
}

// Every size taken from the volume is checked before it is used.
TEST_F(VolumeReader, BadValuesOnTheVolumeFailTheParse) {
    // Cluster 4 holds the MFT and its records take 1024 bytes, so record 2, the log file's own,
    // starts at 18432.
    const uint64_t r2 = 4 * 4096 + 2 * 1024;  // MFT record 2
    const uint64_t data = r2 + 0x98;          // its $DATA attribute
    // Each row overwrites one field. In the mapping pairs the low half of the first byte gives the
    // width of the run's length and the high half the width of its cluster difference. So 0x01 has
    // no cluster at all, and 0x80 in the second run means 20 - 128, below cluster 0. The last row
    // spends eight bytes on the length, of which only the highest is 1.
    const struct {
        const char* name;
        uint64_t at;
        bytes value;
    } rows[] = {
        {"bytes per sector 0", 0x0B, {0, 0}},
        {"bytes per sector 100", 0x0B, {100, 0}},
        {"bytes per sector 8192", 0x0B, {0, 0x20}},
        {"sectors per cluster 0", 0x0D, {0}},
        {"sectors per cluster 3", 0x0D, {3}},
        {"cluster above 2 MiB", 0x0D, {0xE0}},
        {"MFT cluster overflows", 0x30, bytes(8, 0xFF)},
        {"MFT past the volume", 0x30, {0xE8, 0x03, 0, 0, 0, 0, 0, 0}},
        {"record size 0", 0x40, {0}},
        {"record size 127 clusters", 0x40, {0x7F}},
        {"record 2 without FILE", r2, {'B', 'A', 'A', 'D'}},
        {"record 2 torn", r2 + 510, {0x77}},
        {"update sequence array past the first sector", r2 + 4, {0xFE, 0x01}},
        {"$DATA resident", data + 8, {0}},
        {"first attribute length 0", r2 + 0x38 + 4, {0, 0, 0, 0}},
        {"first attribute past the record", r2 + 0x38 + 4, {0, 0x10, 0, 0}},
        {"mapping pairs past the attribute", data + 0x20, {0xF0, 0x00}},
        {"run beyond the volume", data + 0x40 + 2, {0x7F}},
        {"run length field of 9 bytes", data + 0x40, {0x19}},
        {"sparse run", data + 0x40, {0x01}},
        {"cluster number below 0", data + 0x40 + 5, {0x80}},
        {"run length of 2^56 clusters", data + 0x40, {0x18, 0, 0, 0, 0, 0, 0, 0, 1, 20}},
    };
    for (const auto& r : rows) {
        // A fresh image for every row, so that one damaged field is the only reason for a failure.
        const uint64_t length = write_ntfs_volume(image, partition, fragmented, journal);
        patch(r.at, r.value);
        EXPECT_EQ(run(partition, length), -1) << r.name;
        EXPECT_EQ(callbacks, 0) << r.name;
        fs::remove(image);
    }
}

TEST_F(VolumeReader, AShortReadIsAFailure) {
    const uint64_t length = write_ntfs_volume(image, partition, fragmented, journal);
    // The cut at cluster 15 keeps the MFT and the run at 10-13 but loses the run at 20-23. The
    // layout is still found, and it is reading the journal that fails.
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(partition + 15 * 4096)), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_logfile(image, partition, length).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("读取失败!"), std::string::npos);
    EXPECT_EQ(run(partition, length), -1);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(run(partition, length + (uint64_t{1} << 62)), -1) << "a volume beyond what the file holds";
}

TEST_F(VolumeReader, DebugOutputsGoOnlyIntoTheNamedFolder) {
    const uint64_t length = write_ntfs_volume(image, partition, fragmented, journal);
    EXPECT_FALSE(showDebugMessage(true, nullptr));
    EXPECT_FALSE(showDebugMessage(true, ""));

    const std::string out = dir + "/out";
    fs::create_directory(out);
    const std::string victim = dir + "/victim";
    {
        FILE* f = fopen(victim.c_str(), "w");
        fputs("keep", f);
        fclose(f);
    }
    // The link waits under the name of an output, so writing through it would change the victim.
    fs::create_symlink(victim, out + "/LogFile_DataRuns.csv");

    // The second pass finds the first one's outputs in place and has to replace them with equal
    // ones.
    for (int pass = 0; pass < 2; ++pass) {
        // Called before each parse, because the end of a parse turns the row switches off.
        ASSERT_TRUE(showDebugMessage(true, out.c_str()));
        ASSERT_EQ(run(partition, length), 0);
        EXPECT_EQ(read_whole_file(out + "/LogFile"), journal) << pass;
        const std::string i30 = [&] {
            auto b = read_whole_file(out + "/LogFile_INDX_I30.csv");
            return std::string(b.begin(), b.end());
        }();
        EXPECT_EQ(i30.rfind("\"lf_Offset\",\"lf_LSN\",", 0), 0u) << i30;
        // The text ends with the last column's heading, so the file holds its header row and
        // nothing more.
        EXPECT_EQ(i30.substr(i30.size() - 10), "\"IsRedo\"\r\n");
        const auto usn = read_whole_file(out + "/LogFile_lfUsnJrnl.csv");
        EXPECT_EQ(std::string(usn.begin(), usn.begin() + 11), "\"FileName\",");
        for (const char* name : {"LogFile", "LogFile_INDX_I30.csv", "LogFile_DataRuns.csv", "LogFile_lfUsnJrnl.csv"}) {
            struct stat st {};
            // lstat looks at the name itself, where stat would follow a link and report a regular
            // file.
            ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
    }
    EXPECT_EQ(read_whole_file(victim), (bytes{'k', 'e', 'e', 'p'})) << "a link is replaced, never followed";
    EXPECT_TRUE(state.debug) << "the end of a parse keeps the debug switch";
    EXPECT_FALSE(state.i30_rows) << "and turns the row switches off";
    EXPECT_FALSE(state.usn_rows);
    EXPECT_EQ(state.raw_dump.fd, -1);

    showDebugMessage(false, nullptr);
    fs::remove_all(out);
    fs::create_directory(out);
    ASSERT_EQ(run(partition, length), 0);
    EXPECT_TRUE(fs::is_empty(out)) << "outputs are off unless switched on";
}

TEST_F(VolumeReader, GetLogfileWritesCompleteCopiesOnly) {
    const uint64_t length = write_ntfs_volume(image, partition, fragmented, journal);
    // get_logfile takes only a target. What it copies is the volume of the last parse.
    ASSERT_EQ(run(partition, length), 0);
    const std::string copy = dir + "/copy/LogFile.bin";
    fs::create_directory(dir + "/copy");
    const std::string victim = dir + "/victim";
    {
        FILE* f = fopen(victim.c_str(), "w");
        fputs("keep", f);
        fclose(f);
    }
    fs::create_symlink(victim, copy);
    EXPECT_EQ(get_logfile(copy.c_str()), 1);
    EXPECT_EQ(read_whole_file(copy), journal);
    EXPECT_EQ(read_whole_file(victim), (bytes{'k', 'e', 'e', 'p'}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(get_logfile((dir + "/missing/x.bin").c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("文件无法打开"), std::string::npos);

    // The kept volume becomes unreadable: nothing is written, nothing is left.
    fs::remove(image);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_logfile((dir + "/copy/second.bin").c_str()), 0);
    testing::internal::GetCapturedStderr();
    size_t files = 0;
    // Counts every other name in the folder, so a temporary or partial file would be noticed too.
    for (const auto& e : fs::directory_iterator(dir + "/copy")) files += e.path().filename() != "LogFile.bin";
    EXPECT_EQ(files, 0u);
}

}  // namespace
