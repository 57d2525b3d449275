// A run's session, which keeps the output folders open from one file to the
// next and asks the volume for free space only near the limit: the files of
// a run still land whole, in the right folders, under clash names, after a
// folder vanished mid-run; and a file that does not fit is still refused
// before it is written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "main/recovery/recovery_output.h"
#include "main/recovery/recovery_paths.h"
#include "main/recovery/recovery_session.h"
#include "main/recovery/recovery_writers.h"
#include "main/shell/recovery_page_events.h"
#include "platform/base/utf_convert.h"
#include "tests/recovery/recovery_test_support.h"

namespace fs = std::filesystem;

namespace {

using recovery_test::event_log;
using recovery_test::random_bytes;
using recovery_test::read_all;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string tag =
            std::to_string(::getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        src_ = fs::path("/dev/shm") / ("session_src." + tag);
        out_ = fs::current_path() / ("session_out." + tag);
        fs::remove_all(src_);
        fs::remove_all(out_);
        fs::create_directories(src_);
        log_ = std::make_shared<event_log>();
        callback_ = recovery_page_events(kit::value::function(log_));
    }
    void TearDown() override {
        if (mounted_) ::umount2(out_.c_str(), MNT_DETACH);
        fs::remove_all(src_);
        fs::remove_all(out_);
    }
    // One live file through the run's session; the event codes it gave.
    std::vector<int> recover(const std::vector<std::string>& folders, const std::string& name, const std::string& bytes,
                             writer_result& result) {
        const fs::path from = src_ / ("s" + std::to_string(sources_++));
        std::ofstream(from, std::ios::binary) << bytes;
        output_plan p;
        p.root = out_.string();
        p.folders = folders;
        p.name = name;
        log_->clear();
        result = disk_rec_recy_file_int(base::text_to_utf16(from.string()), bytes.size(), p, base::text_to_utf16(name),
                                        callback_, &session_);
        fs::remove(from);
        return log_->codes();
    }

    fs::path src_, out_;
    std::shared_ptr<event_log> log_;
    recovery_callback callback_;
    recovery_session session_;
    int sources_ = 0;
    bool mounted_ = false;
};

}  // namespace

TEST_F(SessionTest, FilesOfARunLandWholeInTheirFoldersUnderClashNames) {
    // Plans hop between sibling, deeper and shallower folders, so kept folders
    // are reused, dropped and walked again; names repeat, so clash names come.
    const std::vector<std::vector<std::string>> folders = {
        {"R", "A"}, {"R", "A"}, {"R", "A", "B"}, {"R", "C"}, {"R", "A", "B", "D"}, {"R"}, {"R", "A"}, {"Q", "A"},
    };
    std::map<fs::path, int> uses;  // files given each output name so far
    std::vector<std::pair<fs::path, std::string>> expected;
    const auto add = [&](const std::vector<std::string>& f, const std::string& name, const std::string& bytes,
                         const fs::path& lands_in) {
        writer_result r{};
        ASSERT_EQ(recover(f, name, bytes, r), (std::vector<int>{100, 200})) << lands_in / name;
        ASSERT_EQ(r, writer_result::go_on);
        const int n = uses[lands_in / name]++;
        expected.emplace_back(lands_in / (n == 0 ? name : clash_name(name, static_cast<unsigned long>(n))), bytes);
    };
    for (int i = 0; i < 280; ++i) {
        const auto& f = folders[static_cast<std::size_t>(i) % folders.size()];
        fs::path in = out_;
        for (const auto& part : f) in /= part;
        if (i == 137 || i == 146) {
            // The folders kept open vanish mid-run, once under the next file
            // itself and once under the folder it goes below: the next files
            // make them afresh.
            fs::remove_all(out_ / "R" / "A");
            for (auto it = uses.begin(); it != uses.end();)
                it = it->first.string().rfind((out_ / "R" / "A").string() + "/", 0) == 0 ? uses.erase(it) : ++it;
            std::erase_if(expected, [&](const auto& e) {
                return e.first.string().rfind((out_ / "R" / "A").string() + "/", 0) == 0;
            });
        }
        add(f, "f" + std::to_string(i % 40) + ".bin", random_bytes(static_cast<std::size_t>(i * 37 % 5000), i), in);
    }
    // A file named like a folder of a later plan: that plan's files go beside it.
    add({"R"}, "G", "folder record", out_ / "R");
    add({"R", "G"}, "inside.txt", "below a file", out_ / "R" / "G$");
    add({"R", "G"}, "inside.txt", "again", out_ / "R" / "G$");

    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out_))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, expected.size());
    for (const auto& [path, bytes] : expected) EXPECT_TRUE(read_all(path) == bytes) << path;
}

TEST_F(SessionTest, AFileThatDoesNotFitIsRefusedBeforeItIsWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small output volume needs root";
    fs::create_directories(out_);
    ASSERT_EQ(::mount("tmpfs", out_.c_str(), "tmpfs", 0, "size=24m"), 0);
    mounted_ = true;
    const std::vector<std::string> folder = {"R", "2. Del"};
    // The first files fit by far, and teach the session the free space.
    for (int i = 0; i < 4; ++i) {
        writer_result r{};
        EXPECT_EQ(recover(folder, "a" + std::to_string(i), random_bytes(256 << 10, i), r),
                  (std::vector<int>{100, 200}));
    }
    // Another writer fills the volume behind the session's back; then files
    // of 256 KiB go in while the free space allows by the 10 MiB rule, and the
    // first that would not fit ends the run with 402 and leaves no file.
    {
        std::ofstream filler(out_ / "filler", std::ios::binary);
        filler << random_bytes(10 << 20, 99);
    }
    int written = 0;
    for (int i = 0; i < 40; ++i) {
        const uint64_t free_now = folder_free_bytes(session_.open_folder({out_.string(), folder, "x"}).fd);
        const bool fits = has_room_for(free_now, 256 << 10);
        writer_result r{};
        const std::vector<int> codes = recover(folder, "b" + std::to_string(i), random_bytes(256 << 10, 100 + i), r);
        if (fits) {
            ASSERT_EQ(codes, (std::vector<int>{100, 200})) << i;
            ++written;
            continue;
        }
        EXPECT_EQ(codes, (std::vector<int>{100, 402})) << i;
        EXPECT_EQ(r, writer_result::end_run);
        EXPECT_FALSE(fs::exists(out_ / "R" / "2. Del" / ("b" + std::to_string(i))));
        break;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 40);
}

TEST_F(SessionTest, AnOutputTurnedReadOnlyMidRunNamesTheCause) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the output volume needs root";
    fs::create_directories(out_);
    ASSERT_EQ(::mount("tmpfs", out_.c_str(), "tmpfs", 0, "size=16m"), 0);
    mounted_ = true;
    writer_result r{};
    ASSERT_EQ(recover({"R", "2. Del"}, "first.bin", random_bytes(5000), r), (std::vector<int>{100, 200}));
    ASSERT_EQ(::mount(nullptr, out_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // Into the folder kept open, and into one that would have to be made.
    struct row {
        std::vector<std::string> folders;
        int code;
        std::string msg;
    } const rows[] = {
        {{"R", "2. Del"}, 403, "open file error: Read-only file system"},
        {{"R", "2. Del"}, 403, "open file error: Read-only file system"},
        {{"R", "3. New"}, 401, "Read-only file system"},
    };
    for (const row& w : rows) {
        EXPECT_EQ(recover(w.folders, "later.bin", random_bytes(5000), r), (std::vector<int>{100, w.code}));
        EXPECT_EQ(r, writer_result::go_on);
        EXPECT_EQ(log_->events.back().get_item("msg").to_utf8(), w.msg);
    }
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(out_)) left.push_back(e.path());
    EXPECT_EQ(left, (std::vector<fs::path>{out_ / "R", out_ / "R" / "2. Del", out_ / "R" / "2. Del" / "first.bin"}));
}
