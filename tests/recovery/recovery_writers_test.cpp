// The writers on real files: the live-file writer's copy, progress and
// failures, a raw hit read from a disk image, and the engine writers'
// refusals when their source is missing.
// A failed record never leaves a file behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/disks/engine_pairs.h"
#include "main/recovery/recovery_paths.h"
#include "main/recovery/recovery_session.h"
#include "main/recovery/recovery_writers.h"
#include "main/scan/found_sources.h"
#include "main/shell/recovery_page_events.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_images.h"
#include "platform/os/drive_table.h"
#include "tests/recovery/recovery_test_support.h"
#include "tests/support/faulty_record.h"
#include "tests/support/own_devices.h"

namespace fs = std::filesystem;

namespace {

using recovery_test::event_log;
using recovery_test::random_bytes;
using recovery_test::read_all;

// Each test gets a source folder and an output folder of its own, with the process id and the test
// name in both, so test processes running side by side do not meet. Records go through callback_
// into log_, and a test then compares the codes logged (100 for the start, 101 for progress, 200
// for done, 4xx for a failure) with what lies in the output folder.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sources on tmpfs, output on the build's file system: two volumes.
        const std::string tag =
            std::to_string(::getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The two volumes matter because a writer whose output lies on its source's volume ends
        // the run instead of copying, as OutputOnTheSourceVolumeEndsTheRun shows.
        src_ = fs::path("/dev/shm") / ("rec_src." + tag);
        out_ = fs::current_path() / ("rec_out." + tag);
        // A process id can come round again, so leftovers of an earlier run that was cut short are
        // cleared first.
        fs::remove_all(src_);
        fs::remove_all(out_);
        // Just the source folder is made. The output folder is left to the writers, which lets
        // tests check with fs::exists(out_) that a refused record did not even create it.
        fs::create_directories(src_);
        // The log is shared between the fixture, which reads it, and the function value inside
        // callback_, which fills it.
        log_ = std::make_shared<event_log>();
        callback_ = recovery_page_events(kit::value::function(log_));
    }
    void TearDown() override {
        fs::remove_all(src_);
        fs::remove_all(out_);
    }
    // The folders here have to agree with folder() and target(), which spell the same path by
    // hand: a plan for "a.bin" ends at out_/R/2. Del/a.bin.
    output_plan plan(const std::string& name) const {
        output_plan p;
        p.root = out_.string();
        p.folders = {"R", "2. Del"};
        p.name = name;
        return p;
    }
    fs::path folder() const { return out_ / "R" / "2. Del"; }
    fs::path target(const std::string& name) const { return folder() / name; }
    // Lists the image through the viewer pair; the disk and partition index of
    // its partition of the given kind, -1 when there is none.
    static std::pair<int, int> listed_part(const fs::path& image, int kind) {
        // The order counts: the image is added first, then the drive table is rebuilt with it, and
        // then the viewer pair is refreshed so that its snapshot can contain the image.
        os::add_disk_image(image.string());
        os::refresh_drive_table(os::disk_images());
        auto snap = viewer_pair().refresh();
        // The disk is matched by its device path, which is tested for null before it is compared.
        // The first partition of the wanted kind is taken, and its position in d.parts is the
        // partition index the writers are given.
        for (const auto& d : snap->disks)
            if (d.engine.device_path && image.string() == d.engine.device_path)
                for (std::size_t i = 0; i < d.parts.size(); ++i)
                    if (d.parts[i]->part && d.parts[i]->part->kind == kind) return {d.index, int(i)};
        return {-1, -1};
    }
    fs::path source(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are in the file before the path is returned. A file already there under that
        // name is overwritten.
        std::ofstream(src_ / name, std::ios::binary) << bytes;
        return src_ / name;
    }
    // The shortest way to a live-file record: the same name serves the plan and the name argument,
    // no session is passed, and events go to log_. The size is the one the record claims and need
    // not match the file.
    writer_result live(const fs::path& from, uint64_t size, const std::string& name) {
        return disk_rec_recy_file_int(base::text_to_utf16(from.string()), size, plan(name), base::text_to_utf16(name),
                                      callback_);
    }

    // The page's callback, with something done to the output the first time
    // an event of the code comes (before the page hears of it).
    recovery_callback hooked(int code, std::function<void()> act) const {
        auto page = callback_;
        // The flag lives on the heap because the lambda is stored in a std::function: copies of
        // the callback then share one flag, and the lambda's const call operator can still change
        // it.
        auto acted = std::make_shared<bool>(false);
        return [=](const recovery_event& e) {
            // The flag is set before act runs, so act is not run a second time even when it
            // throws. In that case the page never hears of this event either.
            if (e.code == code && !*acted) {
                *acted = true;
                act();
            }
            page(e);
        };
    }
    // The names in the records' output folder; none when it is gone.
    std::vector<std::string> output_names() const {
        std::vector<std::string> out;
        // With the error code, opening a missing folder gives an empty range instead of throwing,
        // so a folder that was never made and an empty one both come out as no names.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path().filename().string());
        // Directory order is not specified. After sorting by bytes, lists can be compared
        // directly, and "six.bin" comes before "six（1）.bin" because '.' is a smaller byte than the
        // first byte of the wide bracket.
        std::sort(out.begin(), out.end());
        return out;
    }

    // out_ is read afresh by plan(), folder() and target(), so a test can point it at another
    // volume for a while. It has to be put back before TearDown, which removes whatever it names.
    fs::path src_, out_;
    std::shared_ptr<event_log> log_;
    recovery_callback callback_;
};

}  // namespace

TEST_F(WriterTest, LiveFileIsCopiedWithProgressEveryFiveMebibytes) {
    // 12 MiB crosses the 5 MiB step twice, at 5 and at 10. The last 2 MiB get no progress event of
    // their own and show up in the done event's total, hence 100, 101, 101, 200.
    const std::string bytes = random_bytes(12 << 20);
    EXPECT_EQ(live(source("big.bin", bytes), bytes.size(), "big.bin"), writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 101, 101, 200}));
    EXPECT_EQ(log_->events[1].get_item("recv_total").get_int64(), 5 << 20);
    EXPECT_EQ(log_->events[2].get_item("recv_total").get_int64(), 10 << 20);
    EXPECT_EQ(log_->events[2].get_item("name").to_utf8(), "big.bin");
    const kit::value& done = log_->events[3];
    EXPECT_EQ(done.get_item("msg").to_utf8(), "file dumped");
    EXPECT_EQ(done.get_item("recv_total").get_int64(), 12 << 20);
    EXPECT_EQ(done.get_item("file_name").to_utf8(), target("big.bin").string());
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
    // data. The other tests compare large contents in the same way.
    EXPECT_TRUE(read_all(target("big.bin")) == bytes);

    // Size 0: an empty file, start and done.
    log_->events.clear();
    // Nothing is copied, so no progress event comes, yet the file itself must still be made.
    EXPECT_EQ(live(source("empty", ""), 0, "empty"), writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 200}));
    EXPECT_EQ(fs::file_size(target("empty")), 0u);
}

TEST_F(WriterTest, FailedRecordsLeaveNoFile) {
    // Nobody ever writes to this pipe. A plain blocking open for reading would wait forever, so
    // the writer has to turn the pipe down without waiting on it.
    ASSERT_EQ(::mkfifo((src_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink(source("real", "abc"), src_ / "link");
    struct row {
        const char* what;
        fs::path from;
        uint64_t size;
        int code;
    };
    // Two kinds of failure are told apart: 407 for a source that is not taken as a regular file (a
    // pipe, a link, a missing name), and 401 for one whose size or contents cannot serve.
    // uint64_t(-1) is what a size of -1 becomes, 18446744073709551615.
    const row rows[] = {
        {"a source that gives nothing", source("nothing", ""), 6, 401},
        {"a pipe is not read", src_ / "pipe", 10, 407},
        {"a link is not followed", src_ / "link", 3, 407},
        {"missing", src_ / "none", 3, 407},
        {"a negative size", source("neg", "x"), uint64_t(-1), 401},
        {"a size far beyond the file", source("huge", "abc"), 504403158265495552ull, 401},
    };
    // The rows share the name f.bin and the folder is not cleared between them, so a file left by
    // one row would also show in the rows after it.
    for (const auto& r : rows) {
        log_->events.clear();
        EXPECT_EQ(live(r.from, r.size, "f.bin"), writer_result::go_on) << r.what;
        EXPECT_EQ(log_->codes(), (std::vector<int>{100, r.code})) << r.what;
        EXPECT_EQ(output_names(), std::vector<std::string>{}) << r.what;
    }
    // The error event still carries the record's name, so a page can tell which file failed.
    EXPECT_EQ(log_->events.back().get_item("name").to_utf8(), "f.bin");
}

TEST_F(WriterTest, ShortLiveSourcesKeepTheirBytesZeroFilledAndAreReportedIncomplete) {
    // A Recycle Bin item smaller than its record says: what it holds is kept,
    // the rest is zeros, and the record is a failure that names the gap.
    struct row {
        const char* what;
        std::string bytes;
        uint64_t size;
    };
    // The gaps are 1 of 6 bytes, 2097149 of 3145728, and 16773121 of 16777217. The second source
    // ends three bytes into its second mebibyte, so the gap starts in the middle of a block.
    const row rows[] = {
        {"one byte short", "12345", 6},
        {"past the first copy block", random_bytes((1 << 20) + 3), 3 << 20},
        {"far beyond the file, within its volume", random_bytes(4096), uint64_t{16 << 20} + 1},
    };
    for (const auto& r : rows) {
        log_->events.clear();
        EXPECT_EQ(live(source("short.bin", r.bytes), r.size, "short.bin"), writer_result::go_on) << r.what;
        ASSERT_FALSE(log_->codes().empty()) << r.what;
        // Only the first and the last code are checked, since progress events may come between
        // them in the longest row.
        EXPECT_EQ(log_->codes().front(), 100) << r.what;
        EXPECT_EQ(log_->codes().back(), 405) << r.what;
        const kit::value& last = log_->events.back();
        EXPECT_EQ(last.get_item("action").to_utf8(), "error") << r.what;
        // The message has to give the missing bytes and the record's size, for example "1 of 6" in
        // the first row.
        EXPECT_NE(last.get_item("msg").to_utf8().find(std::to_string(r.size - r.bytes.size()) + " of " +
                                                      std::to_string(r.size)),
                  std::string::npos)
            << last.get_item("msg").to_utf8();
        // The file has the full size of the record: the source's bytes at their own offsets, then
        // zeros up to the end.
        EXPECT_TRUE(read_all(target("short.bin")) == r.bytes + std::string(r.size - r.bytes.size(), '\0')) << r.what;
        // Removing the file frees its name. Otherwise the next row's copy would land under a
        // numbered name and target("short.bin") would still hold the old bytes.
        fs::remove(target("short.bin"));
    }
    EXPECT_EQ(output_names(), std::vector<std::string>{});
}

TEST_F(WriterTest, WriteFailureIsReportedAndThePartialFileRemoved) {
    const std::string bytes = random_bytes(3 << 20);
    // The source has to be written before the limit is lowered, because the limit applies to any
    // file this process writes and 3 MiB would exceed it.
    const fs::path from = source("three.bin", bytes);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, and the writer gets an error to report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal handler are restored, so a
    // failing check cannot leave the small limit in force for later tests.
    const writer_result r = live(from, bytes.size(), "three.bin");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, writer_result::go_on);
    // The copy stops at 1 MiB, well before the first progress event at 5 MiB, so the start is
    // followed directly by the failure.
    ASSERT_EQ(log_->codes(), (std::vector<int>{100, 401}));
    EXPECT_EQ(log_->events[1].get_item("msg").to_utf8(), "File too large");
    EXPECT_EQ(output_names(), std::vector<std::string>{});
}

TEST_F(WriterTest, ACopyEndedByAnExceptionLeavesNoFile) {
    const std::string bytes = random_bytes(6 << 20);
    const fs::path from = source("six.bin", bytes);
    // 6 MiB gives exactly one progress event, at 5 MiB, with the copy half done. The exception
    // thrown there passes through the writer to the caller, and the unfinished file has to be
    // removed on the way.
    EXPECT_THROW(disk_rec_recy_file_int(base::text_to_utf16(from.string()), bytes.size(), plan("six.bin"), u"six.bin",
                                        hooked(101, [] { throw std::bad_alloc(); })),
                 std::bad_alloc);
    EXPECT_EQ(output_names(), std::vector<std::string>{});
}

TEST_F(WriterTest, AFileIsReportedDoneOnlyWhenItIsWholeAtItsName) {
    // The output changes while a file is copied (at its progress event) or
    // just before: each copy is reported done only where it lies whole, and
    // no temporary file is left behind.
    const std::string bytes = random_bytes(6 << 20);
    const fs::path from = source("six.bin", bytes);
    // This file is never created. A link to it stands at one of the output names, and if the
    // writer followed that link the copy would appear here.
    const fs::path victim = src_ / "victim";
    struct row {
        const char* what;
        int at;  // the event code the change comes at
        std::function<void()> change;
        int code;           // the record's last event
        const char* cause;  // in its message
        std::vector<std::string> names;
        // Null for the rows that fail, where no copy exists whose bytes could be compared.
        const char* landed;  // the name holding the copy
    };
    const row rows[] = {
        {"the output folder removed",
         101,
         [&] { fs::remove_all(out_); },
         401,
         "the output folder was removed",
         {},
         nullptr},
        {"the file's own folder removed",
         101,
         [&] { fs::remove_all(folder()); },
         401,
         "the output folder was removed",
         {},
         nullptr},
        {"the temporary file removed",
         101,
         [&] {
             // Only the copy in progress is taken away. The folder and before.bin stay, so the
             // cause reported differs from that of a removed folder, and before.bin is still
             // listed at the end.
             for (const std::string& n : output_names())
                 if (n.ends_with(".partial")) fs::remove(target(n));
         },
         401,
         "removed from the output folder",
         {"before.bin"},
         nullptr},
        {"its name taken",
         101,
         [&] { std::ofstream(target("six.bin")) << "other"; },
         200,
         "file dumped",
         {"before.bin", "six.bin", "six（1）.bin"},
         "six（1）.bin"},
        {"its name and the next taken, one by a link",
         101,
         [&] {
             std::ofstream(target("six.bin")) << "other";
             // The link points at nothing, so a check that follows links would call this name
             // free. The name still counts as taken, and the copy has to move on to six（2）.bin.
             fs::create_symlink(victim, target("six（1）.bin"));
         },
         200,
         "file dumped",
         {"before.bin", "six.bin", "six（1）.bin", "six（2）.bin"},
         "six（2）.bin"},
        // Between two files: the kept folder is gone, and made afresh.
        {"the output folder removed before the copy",
         100,
         [&] { fs::remove_all(out_); },
         200,
         "file dumped",
         {"six.bin"},
         "six.bin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(out_);
        // One session serves both records of a row, so the output folder is already in use when
        // six.bin starts. A new session per row keeps a removed folder from affecting the next
        // row.
        recovery_session session;
        // This file shows what a change does to a finished neighbour: it survives when only the
        // second copy is disturbed and goes when its folder is removed.
        const std::string before = random_bytes(1000);
        ASSERT_EQ(disk_rec_recy_file_int(base::text_to_utf16(source("before.bin", before).string()), before.size(),
                                         plan("before.bin"), u"before.bin", callback_, &session),
                  writer_result::go_on);
        // The first record's events are dropped, so the last event read below belongs to six.bin.
        log_->events.clear();
        // For the row at code 100 the folder goes before the first byte is copied, and the record
        // still succeeds in a new one. At 101 the copy has already begun in the old folder, and
        // the record fails.
        EXPECT_EQ(disk_rec_recy_file_int(base::text_to_utf16(from.string()), bytes.size(), plan("six.bin"), u"six.bin",
                                         hooked(r.at, r.change), &session),
                  writer_result::go_on);
        ASSERT_FALSE(log_->events.empty());
        const kit::value& last = log_->events.back();
        EXPECT_EQ(last.get_item("code").get_int(), r.code);
        EXPECT_NE(last.get_item("msg").to_utf8().find(r.cause), std::string::npos) << last.get_item("msg").to_utf8();
        // The whole list is compared, so a forgotten .partial file would fail the row just as a
        // missing copy would.
        EXPECT_EQ(output_names(), r.names);
        if (r.landed) {
            EXPECT_TRUE(read_all(target(r.landed)) == bytes);
        }
        EXPECT_FALSE(fs::exists(victim));
    }
}

TEST_F(WriterTest, ARunKilledMidCopyLeavesNoFileUnderItsName) {
    // A child process copies a large file and is killed while the copy
    // stands at its first progress event.
    const std::string bytes = random_bytes(12 << 20);
    const fs::path from = source("big.bin", bytes);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child reports over the pipe that it has reached the event, then sleeps inside the
        // callback. The file therefore stays in its mid-copy state until the signal comes.
        recovery_callback stall = [&](const recovery_event& e) {
            if (e.code != 101) return;
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            for (;;) ::pause();
        };
        // The child must not get back into the test framework, where TearDown would delete the
        // folders the parent is about to look at. If the writer returns after all, _exit ends the
        // child without running any cleanup.
        disk_rec_recy_file_int(base::text_to_utf16(from.string()), bytes.size(), plan("big.bin"), u"big.bin", stall);
        ::_exit(0);
    }
    ::close(ready[1]);
    struct pollfd p {
        ready[0], POLLIN, 0
    };
    // The wait is limited to 60 seconds, so a child that never gets there cannot hang the test.
    // SIGKILL cannot be caught, so no cleanup code of the writer runs in the child.
    const bool stalled = ::poll(&p, 1, 60000) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // Checked only after the child has been killed and waited for, so a failure here leaves no
    // process behind.
    ASSERT_TRUE(stalled) << "the child never reached its first progress event";
    // A child that ended by itself closes its end of the pipe, which poll also counts as ready.
    // Its status then shows an exit instead of a signal, and the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status));

    // What is left is plainly temporary: hidden, named .partial.
    const std::vector<std::string> left = output_names();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].front(), '.');
    EXPECT_TRUE(left[0].ends_with(".partial")) << left[0];
    // The leftover is shorter than the source, which shows that the child was stopped in the
    // middle of the copy and not after it.
    EXPECT_LT(fs::file_size(target(left[0])), bytes.size());

    // A later run takes the name the killed one never reached.
    EXPECT_EQ(live(from, bytes.size(), "big.bin"), writer_result::go_on);
    EXPECT_EQ(log_->codes().back(), 200);
    EXPECT_TRUE(read_all(target("big.bin")) == bytes);
}

TEST_F(WriterTest, OnVolumesWithoutAtomicNoReplaceRenameNamesAreStillNeverReplaced) {
    if (::geteuid() != 0 || !fs::exists("/dev/fuse")) GTEST_SKIP() << "needs root and FUSE";
    // FUSE drivers that refuse the no-replace flag: ntfs-3g takes hard
    // links, exfat-fuse does not. MNT and IMG stand for the mount point and
    // the image; a loop device, when one is made, is written to IMG.loop.
    struct row {
        const char* what;
        std::string mount;
    };
    const row rows[] = {
        {"ntfs-3g", "truncate -s 64M IMG && mkntfs -F -Q -q IMG >/dev/null 2>&1 && ntfs-3g IMG MNT"},
        {"exfat-fuse",
         "truncate -s 64M IMG && L=$(losetup -f --show IMG) && echo $L >IMG.loop && mkfs.exfat $L "
         ">/dev/null && mount.exfat-fuse $L MNT 2>/dev/null"},
    };
    const std::string bytes = random_bytes(6 << 20);
    const fs::path from = source("a.bin", bytes);
    // out_ points into the mounted volume while a row runs. The path from SetUp is kept so that it
    // can be put back after each row.
    const fs::path kept = out_;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path mnt = src_ / r.what, image = src_ / (std::string(r.what) + ".img");
        fs::create_directories(mnt);
        std::string command = r.mount;
        // Paths go in with single quotes, so IMG.loop becomes '/…/exfat-fuse.img'.loop, which the
        // shell joins into one word. Each search starts again from the front, so a path must not
        // contain IMG or MNT itself or the loop would not end; the test's name is part of these
        // paths.
        for (const auto& [from_text, to] : {std::pair<std::string, std::string>{"IMG", image}, {"MNT", mnt}})
            for (std::size_t at; (at = command.find(from_text)) != std::string::npos;)
                command.replace(at, from_text.size(), "'" + to + "'");
        // The cleanup sits in a destructor because a failing ASSERT returns from the test at once.
        // It is set up before the mount command runs, so a loop device made by a command that then
        // failed is detached too.
        struct unmount {
            fs::path mnt, image;
            ~unmount() {
                std::system((std::string("'") + RECOVERY_UNMOUNT + "' '" + mnt.string() + "'").c_str());
                // The volume is unmounted first and the loop device under it detached afterwards.
                // The ntfs-3g row writes no .loop file, so the text read is empty and the second
                // step is skipped.
                const std::string loop = read_all(image.string() + ".loop");
                if (!loop.empty()) std::system(("losetup -d " + loop).c_str());
            }
        } guard{mnt, image};
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string made_loop = read_all(image.string() + ".loop");
        if (!made_loop.empty()) test_support::show_own_device(made_loop.substr(0, made_loop.find('\n')));
        out_ = mnt / "out";
        // The name is taken while the copy runs, then again by a second copy.
        EXPECT_EQ(disk_rec_recy_file_int(base::text_to_utf16(from.string()), bytes.size(), plan("a.bin"), u"a.bin",
                                         hooked(101, [&] { std::ofstream(target("a.bin")) << "other"; })),
                  writer_result::go_on);
        EXPECT_EQ(live(from, bytes.size(), "a.bin"), writer_result::go_on);
        // Each 6 MiB copy sends one progress event, so two complete records give this list. A name
        // that is already taken is no failure.
        EXPECT_EQ(log_->codes(), (std::vector<int>{100, 101, 200, 100, 101, 200}));
        // The first copy finds a.bin taken by the hook and becomes a（1）.bin. The second finds both
        // names taken and becomes a（2）.bin.
        EXPECT_EQ(output_names(), (std::vector<std::string>{"a.bin", "a（1）.bin", "a（2）.bin"}));
        // The file that took the name while the copy ran keeps its own contents.
        EXPECT_EQ(read_all(target("a.bin")), "other");
        EXPECT_TRUE(read_all(target("a（1）.bin")) == bytes);
        EXPECT_TRUE(read_all(target("a（2）.bin")) == bytes);
        log_->events.clear();
        // Put back before the guard unmounts the volume, so the next row and TearDown start from
        // the ordinary output folder.
        out_ = kept;
    }
}

TEST_F(WriterTest, OutputOnTheSourceVolumeEndsTheRun) {
    output_plan p = plan("x.bin");
    // Putting the root inside the source folder places both on the same tmpfs. Here the result is
    // end_run, while a record that merely fails returns go_on.
    p.root = (src_ / "out").string();
    const fs::path from = source("x.bin", "data");
    EXPECT_EQ(disk_rec_recy_file_int(base::text_to_utf16(from.string()), 4, p, u"x.bin", callback_),
              writer_result::end_run);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401}));
    // The volumes are compared before anything is created, so nothing was written to the volume
    // being recovered from.
    EXPECT_FALSE(fs::exists(src_ / "out"));
}

TEST_F(WriterTest, EngineWritersWithoutTheirPartitionWriteNothing) {
    // Neither pair of indexes names a listed partition: -1 lies before the first disk and 99 past
    // the last. Each record still gets its start event before the failure.
    EXPECT_EQ(disk_rec_raw_file_int(-1, 0, 4096, 100, plan("raw.jpg"), u"raw.jpg", callback_), writer_result::go_on);
    EXPECT_EQ(disk_rec_fs_file_int(99, 99, 5, 100, plan("fs.doc"), u"fs.doc", callback_), writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401, 100, 401}));
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WriterTest, RawHitIsCopiedFromItsDiskAndAShortDiskKeepsWhatItGave) {
    // A FAT16 volume image with known bytes at 2 MiB, listed by the viewer pair.
    const fs::path image = src_ / "raw.img";
    // The file system fills the image from its first byte with no partition table, so an offset in
    // the partition is also the offset in the image file.
    ASSERT_EQ(std::system(("truncate -s 16M '" + image.string() + "' && mkfs.fat -F 16 -n RAWHIT '" + image.string() +
                           "' >/dev/null")
                              .c_str()),
              0);
    const std::string bytes = random_bytes(6 << 20);
    const std::string tail = random_bytes(1 << 20);  // the disk's last mebibyte
    {
        // Opening for reading as well as writing keeps the file system already in the image; an
        // output-only stream would truncate it. The block closes the stream, so the bytes are in
        // the file before the image is listed.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // The known bytes take up 2 to 8 MiB and the tail 15 to 16 MiB, so they do not overlap and
        // the tail ends exactly where the disk does.
        f.seekp(2 << 20);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        f.seekp(15 << 20);
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const auto [disk, part] = listed_part(image, ENGINE_KIND_FAT16);
    ASSERT_GE(part, 0) << "the viewer pair did not list the image";

    EXPECT_EQ(disk_rec_raw_file_int(disk, part, 2 << 20, bytes.size(), plan("hit.jpg"), u"hit.jpg", callback_),
              writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 101, 200}));
    EXPECT_EQ(log_->events[1].get_item("recv_total").get_int64(), 5 << 20);
    EXPECT_TRUE(read_all(target("hit.jpg")) == bytes);

    // A hit that runs past the end of its disk: the mebibyte the disk holds,
    // then zeros, reported incomplete.
    log_->events.clear();
    // The hit would run from 15 to 17 MiB on a 16 MiB disk: 1048576 bytes exist and 1048576 are
    // missing, out of 2097152. At 2 MiB it is too short for a progress event.
    EXPECT_EQ(disk_rec_raw_file_int(disk, part, 15 << 20, 2 << 20, plan("cut.jpg"), u"cut.jpg", callback_),
              writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 405}));
    EXPECT_NE(log_->events.back().get_item("msg").to_utf8().find("1048576 of 2097152 bytes"), std::string::npos);
    const std::string cut = read_all(target("cut.jpg"));
    ASSERT_EQ(cut.size(), std::size_t{2 << 20});
    EXPECT_TRUE(cut.substr(0, 1 << 20) == tail);
    EXPECT_EQ(cut.substr(1 << 20), std::string(1 << 20, '\0'));

    // A hit wholly past the end of its disk gives nothing to keep.
    log_->events.clear();
    // 16 MiB is the first offset after the disk's last byte, so not a single byte can be read.
    // Unlike the hit above, which kept half, this one fails with 401 and leaves no file.
    EXPECT_EQ(disk_rec_raw_file_int(disk, part, 16 << 20, 4096, plan("gone.jpg"), u"gone.jpg", callback_),
              writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401}));
    EXPECT_FALSE(fs::exists(target("gone.jpg")));
}

TEST_F(WriterTest, EveryFileOfADiskThatStoppedAnsweringFailsAtOnceWithoutAFile) {
    const fs::path image = src_ / "lost.img";
    ASSERT_EQ(std::system(("truncate -s 16M '" + image.string() + "' && mkfs.fat -F 16 -n LOST '" + image.string() +
                           "' >/dev/null && head -c 5000 /dev/urandom > '" + (src_ / "a.bin").string() +
                           "' && mcopy -i '" + image.string() + "' '" + (src_ / "a.bin").string() + "' ::/")
                              .c_str()),
              0);
    // Plain variables: the lambdas below capture them, which clang 14
    // cannot do for structured bindings.
    const std::pair<int, int> listed_indexes = listed_part(image, ENGINE_KIND_FAT16);
    const int disk = listed_indexes.first;
    const int part = listed_indexes.second;
    ASSERT_GE(part, 0) << "the viewer pair did not list the image";
    auto listed = viewer_pair().get_part(disk, part);
    ASSERT_TRUE(listed);
    // Gone before the run began; its reads would fail at once, as the
    // engines' do, but none is even tried.
    test_support::faulty_record lost(*listed->disk, 0, 0, 0, false);
    engine_disk* real = listed->disk;
    // This changes the viewer pair's own partition entry. The writers are given only indexes and
    // look the same entry up, so this is how they come to see the lost disk.
    listed->disk = lost.record();
    struct lost_case {
        const char* what;
        std::function<writer_result()> write;
        uint64_t size;
    };
    const lost_case cases[] = {
        {"a deep-scan hit",
         [&] { return disk_rec_raw_file_int(disk, part, 2 << 20, 4096, plan("a.jpg"), u"a.jpg", callback_); }, 4096},
        {"a file-system entry",
         [&] { return disk_rec_fs_file_int(disk, part, 3, 5000, plan("a.bin"), u"a.bin", callback_); }, 5000},
    };
    for (const auto& c : cases) {
        log_->events.clear();
        EXPECT_EQ(c.write(), writer_result::go_on) << c.what;
        EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401})) << c.what;
        // For the deep-scan hit the text is "read error: 0 of 4096 bytes could be read (the disk
        // stopped answering)". The full text is compared, so both records must give the same
        // cause.
        EXPECT_EQ(log_->events.back().get_item("msg").to_utf8(),
                  "read error: 0 of " + std::to_string(c.size) + " bytes could be read (the disk stopped answering)")
            << c.what;
    }
    // The checks in the loop are EXPECTs, which do not return, so this line is reached even after
    // a failure there.
    listed->disk = real;
    EXPECT_EQ(lost.furthest(), 0u) << "a read was tried on the lost disk";
    EXPECT_FALSE(fs::exists(out_)) << "output was made for files of a lost disk";
}

// Files of a FAT16 and an NTFS volume on a disk failing one sector of each:
// the record is incomplete (405, never 200) naming exactly the bad sector's
// bytes, every other byte comes out as the source has it, and a file on no
// bad sector is whole.
TEST_F(WriterTest, FilesOnABadSectorAreIncompleteAndKeepEveryReadableByte) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    // Returns what the command prints, without trailing newlines, so a printed path can be
    // compared as it is. If the command cannot be started, the result is an empty string.
    const auto sh = [](const std::string& cmd) {
        std::string out;
        if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // random_bytes takes its seed from the size when none is given, so the three different sizes
    // also give three different contents. That is what makes each sector findable in the image by
    // its bytes.
    const std::map<std::string, std::string> files = {
        {"small.bin", random_bytes(5000)}, {"big.bin", random_bytes(300000)}, {"near.bin", random_bytes(4096)}};
    for (const auto& f : files) source(f.first, f.second);
    struct row {
        const char* kind;
        int engine_kind;
        const char* make;  // builds IMG from the files in SRC
    };
    const row rows[] = {
        {"fat16", ENGINE_KIND_FAT16,
         "truncate -s 16M IMG && mkfs.fat -F 16 IMG >/dev/null && for f in small.bin near.bin big.bin; do "
         "MTOOLS_SKIP_CHECK=1 mcopy -i IMG SRC/$f ::/$f; done"},
        {"ntfs", ENGINE_KIND_NTFS,
         "truncate -s 16M IMG && mkntfs -Q -F IMG >/dev/null 2>&1 && M=$(mktemp -d) && ntfs-3g IMG $M && "
         "cp SRC/small.bin SRC/near.bin SRC/big.bin $M/ && UNMOUNT $M && rmdir $M"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        const fs::path image = src_ / (std::string(r.kind) + ".img");
        std::string make = r.make;
        for (std::size_t at; (at = make.find("UNMOUNT")) != std::string::npos;) make.replace(at, 7, UNMOUNT_SH);
        for (std::size_t at; (at = make.find("IMG")) != std::string::npos;) make.replace(at, 3, image.string());
        for (std::size_t at; (at = make.find("SRC")) != std::string::npos;) make.replace(at, 3, src_.string());
        ASSERT_EQ(std::system(make.c_str()), 0);
        // The image is read before any sector fails, so both the search below and the comparison
        // rest on undamaged data.
        const std::string bytes = read_all(image);
        // One bad sector inside small.bin and one inside big.bin, found by their bytes.
        const auto sector_of = [&](const std::string& data, std::size_t off) {
            // The offsets used, 2048 and 150016, are multiples of 512 (4 and 293 sectors), so the
            // 512 bytes lie together in one sector even if the file is scattered. Random data
            // makes a second match practically impossible, so the first one is the file's sector.
            const std::size_t at = bytes.find(data.substr(off, 512));
            EXPECT_NE(at, std::string::npos);
            return at;
        };
        const std::size_t bad_small = sector_of(files.at("small.bin"), 2048);
        const std::size_t bad_big = sector_of(files.at("big.bin"), 150016);
        const fs::path dir = src_ / (std::string(r.kind) + ".mnt");
        // Each rule gives a byte offset in the image and a length of 512. The temporary stream
        // closes at the end of the statement, so the rules are on disk before the device is
        // started with them.
        std::ofstream(src_ / (std::string(r.kind) + ".rules"))
            << "fail " << bad_small << " 512\nfail " << bad_big << " 512\n";
        const std::string disk_file =
            sh(std::string(FAULTY_DEVICE_SH) + " up " + FAULTY_DISK_BIN + " " + image.string() + " " +
               (src_ / (std::string(r.kind) + ".rules")).string() + " " + dir.string());
        ASSERT_EQ(disk_file, (dir / "disk").string());
        // The engines keep the disk open for the process's life: unmounted lazily.
        struct lazy_unmount {
            fs::path dir;
            ~lazy_unmount() { std::system(("umount -l '" + dir.string() + "'").c_str()); }
        } down{dir};
        const auto [disk, part] = listed_part(disk_file, r.engine_kind);
        ASSERT_GE(part, 0) << "the viewer pair did not list the failing disk";
        std::map<std::string, uint64_t> inode;
        // The entry numbers come from the plain image and not from the failing disk, so a bad
        // sector cannot disturb the listing.
        std::istringstream listing(sh("fls -p " + image.string()));
        for (std::string line; std::getline(listing, line);) {
            // In a line such as "r/r 64-128-2:", a tab and "small.bin", the number starts after
            // the first space and the name after the tab. std::stoull stops at the first character
            // that is not a digit, so 64 is stored.
            const std::size_t tab = line.find('\t'), space = line.find(' ');
            if (tab != std::string::npos && space != std::string::npos)
                inode[line.substr(tab + 1)] = std::stoull(line.substr(space + 1));
        }
        struct expect {
            const char* name;
            std::size_t lost_at;  // file offset of the bad sector, npos when none
        };
        for (const expect& e :
             {expect{"small.bin", 2048}, expect{"big.bin", 150016}, expect{"near.bin", std::string::npos}}) {
            SCOPED_TRACE(e.name);
            const std::string& want = files.at(e.name);
            log_->events.clear();
            ASSERT_TRUE(inode.count(e.name));
            EXPECT_EQ(disk_rec_fs_file_int(disk, part, inode[e.name], want.size(), plan(e.name),
                                           base::text_to_utf16(e.name), callback_),
                      writer_result::go_on);
            // The expected file is the source with the bad sector blanked: in small.bin, bytes
            // 2048 to 2559 become zeros and the length stays 5000. near.bin is expected unchanged,
            // which shows that a fault elsewhere on the disk does not touch it.
            std::string expected = want;
            if (e.lost_at != std::string::npos) {
                expected.replace(e.lost_at, 512, std::string(512, '\0'));
                EXPECT_EQ(log_->codes(), (std::vector<int>{100, 405}));
                // The message counts the bytes lost, for example "512 of 5000" for small.bin and
                // "512 of 300000" for big.bin.
                EXPECT_NE(log_->events.back().get_item("msg").to_utf8().find("512 of " + std::to_string(want.size())),
                          std::string::npos)
                    << log_->events.back().get_item("msg").to_utf8();
            } else {
                EXPECT_EQ(log_->codes(), (std::vector<int>{100, 200}));
            }
            EXPECT_TRUE(read_all(target(e.name)) == expected);
            // The second file system writes the same names into the same folder, so each one has
            // to be free again.
            fs::remove(target(e.name));
        }
    }
}

TEST_F(WriterTest, SizesBeyondTheSourceFailTheRecordNotTheRun) {
    // A 16 MiB FAT16 volume; the output volume has far less room than the
    // absurd sizes below, so only the size test keeps them from ending the run.
    const fs::path image = src_ / "small.img";
    ASSERT_EQ(std::system(("truncate -s 16M '" + image.string() + "' && mkfs.fat -F 16 -n SMALL '" + image.string() +
                           "' >/dev/null")
                              .c_str()),
              0);
    // Plain variables: the lambdas below capture them, which clang 14
    // cannot do for structured bindings.
    const std::pair<int, int> listed_indexes = listed_part(image, ENGINE_KIND_FAT16);
    const int disk = listed_indexes.first;
    const int part = listed_indexes.second;
    ASSERT_GE(part, 0) << "the viewer pair did not list the image";
    const fs::path live_file = source("live.bin", std::string(4096, 'x'));
    // Far beyond any volume here but still positive as a signed 64-bit number, so a check for
    // negative sizes alone would let it through.
    const uint64_t absurd = 504403158265495552ull;
    struct row {
        const char* what;
        std::function<writer_result(uint64_t size)> write;
        const char* bound;  // the word the message names
        std::vector<uint64_t> sizes;
    };
    // 16 MiB + 1 is one byte more than the whole volume, the smallest size that cannot be true.
    // The raw hit starts at 1 MiB and is refused for its size, unlike a hit of believable size
    // that merely runs past the end, which is kept with zeros and 405.
    const row rows[] = {
        {"file-system record",
         [&](uint64_t size) { return disk_rec_fs_file_int(disk, part, 2, size, plan("fs.bin"), u"fs.bin", callback_); },
         "partition",
         {absurd, uint64_t{16 << 20} + 1}},
        {"raw hit",
         [&](uint64_t size) {
             return disk_rec_raw_file_int(disk, part, 1 << 20, size, plan("raw.bin"), u"raw.bin", callback_);
         },
         "partition",
         {absurd, uint64_t{16 << 20} + 1}},
        // A live file may be shorter than its record; its volume bounds it.
        {"live file", [&](uint64_t size) { return live(live_file, size, "live.bin"); }, "file system", {absurd}},
    };
    for (const row& r : rows) {
        for (const uint64_t size : r.sizes) {
            log_->events.clear();
            EXPECT_EQ(r.write(size), writer_result::go_on) << r.what << " " << size;
            ASSERT_EQ(log_->codes(), (std::vector<int>{100, 401})) << r.what << " " << size;
            const std::string msg = log_->events[1].get_item("msg").to_utf8();
            // The message has to name both the size that was refused and the limit it broke.
            EXPECT_NE(msg.find(std::to_string(size)), std::string::npos) << msg;
            EXPECT_NE(msg.find(r.bound), std::string::npos) << msg;
        }
    }
    // The size is refused before any output folder is made, for each row and size above.
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WriterTest, FileSystemRecordOnAnUnsupportedPartitionLeavesNoFile) {
    // An MBR disk whose one partition holds no file system the engines read.
    const fs::path image = src_ / "plain.img";
    // The partition starts at sector 2048, which is 1 MiB into the 8 MiB image. It has an entry in
    // the partition table but was never formatted, so it is listed with ENGINE_KIND_NONE.
    ASSERT_EQ(std::system(("truncate -s 8M '" + image.string() +
                           "' && printf 'label: dos\\nstart=2048, type=83\\n' | "
                           "sfdisk -q '" +
                           image.string() + "'")
                              .c_str()),
              0);
    const auto [disk, part] = listed_part(image, ENGINE_KIND_NONE);
    ASSERT_GE(part, 0) << "the viewer pair did not list the disk";
    EXPECT_EQ(disk_rec_fs_file_int(disk, part, 5, 100, plan("doc.txt"), u"doc.txt", callback_), writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401}));
    // The partition exists, unlike in the test with bad indexes, yet the record is refused just as
    // early and no folder is made.
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(WriterTest, RecordsAreReadFromTheDiskTheyWereFoundOn) {
    // Two FAT16 images with their own bytes at 2 MiB; the scan read A.
    const auto make = [&](const char* name, const std::string& bytes) {
        const fs::path image = src_ / name;
        // A lambda that returns a value cannot use ASSERT, which needs a void function, so a
        // failed command is recorded and the code goes on.
        EXPECT_EQ(std::system(
                      ("truncate -s 16M '" + image.string() + "' && mkfs.fat -F 16 '" + image.string() + "' >/dev/null")
                          .c_str()),
                  0);
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2 << 20);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return image;
    };
    const std::string a_bytes = random_bytes(1 << 20);
    // The seed is the size, so asking twice for 1 MiB would give the same bytes. One byte more
    // gives another seed, and cutting the first byte brings the length back to 1 MiB, so only the
    // contents tell the two images apart.
    const std::string b_bytes = random_bytes((1 << 20) + 1).substr(1);
    const fs::path a = make("a.img", a_bytes);
    const fs::path b = make("b.img", b_bytes);
    const auto [disk, part] = listed_part(a, ENGINE_KIND_FAT16);
    ASSERT_GE(part, 0);
    // The scan keeps a listing of its own. The indexes come from the viewer pair, so they are
    // checked against the scan's list before they are used on it.
    auto scanned = scan_pair().refresh();
    ASSERT_LT(std::size_t(disk), scanned->disks.size());
    // From here on the indexes stand for the disk that was scanned. The steps below change what
    // the viewer lists, and the same numbers still have to lead to image A or to a refusal.
    register_found_source(*scanned->disks[std::size_t(disk)].parts[std::size_t(part)]);

    // A block device comes (a stick plugged in) and the viewer lists again:
    // every image moves one place down the list.
    std::string loop;
    // Attaching a loop device needs root. Without it, or when losetup fails, loop stays empty and
    // this step is skipped, while the replaced image below is still tested.
    if (::geteuid() == 0) {
        std::FILE* p = ::popen(("losetup -f --show '" + b.string() + "' 2>/dev/null").c_str(), "r");
        char line[64] = {};
        if (p && std::fgets(line, sizeof line, p)) loop = std::string(line, std::strcspn(line, "\n"));
        if (p) ::pclose(p);
    }
    if (!loop.empty()) {
        test_support::show_own_device(loop);
        os::refresh_drive_table(os::disk_images());
        viewer_pair().refresh();
        // The indexes are the ones from before the refresh, though the list has moved. Reading
        // whichever disk now stands at that place would give other bytes than a_bytes.
        EXPECT_EQ(disk_rec_raw_file_int(disk, part, 2 << 20, a_bytes.size(), plan("a.jpg"), u"a.jpg", callback_),
                  writer_result::go_on);
        EXPECT_EQ(log_->codes().back(), 200);
        EXPECT_TRUE(read_all(target("a.jpg")) == a_bytes) << "read from another disk";
        std::system(("losetup -d " + loop).c_str());
        log_->events.clear();
    }

    // The image is replaced at its path: the file the scan read is gone, and
    // the one now there is never passed off as its files.
    fs::rename(b, a);
    os::refresh_drive_table(os::disk_images());
    viewer_pair().refresh();
    EXPECT_EQ(disk_rec_raw_file_int(disk, part, 2 << 20, a_bytes.size(), plan("gone.jpg"), u"gone.jpg", callback_),
              writer_result::go_on);
    EXPECT_EQ(log_->codes(), (std::vector<int>{100, 401}));
    EXPECT_EQ(log_->events.back().get_item("msg").to_utf8(), "the disk this file was found on is no longer available");
    EXPECT_FALSE(fs::exists(target("gone.jpg")));
    // Registered sources are not part of the fixture, so they have to be dropped here or they
    // would still apply to tests that run later in this process.
    clear_found_sources();
}

TEST_F(WriterTest, FileSystemRecordOfZeroBytesOverAFileThatHoldsSomeFails) {
    // Deleted files of a real FAT16 volume: one of 3000 bytes, one empty.
    const fs::path image = src_ / "zero.img";
    const fs::path data = source("data.bin", random_bytes(3000));
    source("empty.bin", "");
    // mdel only marks the directory entries as deleted and overwrites the first letter of each
    // name, so data.bin is listed afterwards as _ata.bin.
    ASSERT_EQ(std::system(("cd '" + src_.string() +
                           "' && truncate -s 16M zero.img && mkfs.fat -F 16 zero.img >/dev/null"
                           " && export MTOOLS_SKIP_CHECK=1 && mcopy -i zero.img data.bin empty.bin ::/"
                           " && mdel -i zero.img ::/data.bin ::/empty.bin")
                              .c_str()),
              0);
    // Their entry ids, as TSK numbers them: "r/r * 3:\t_ata.bin".
    std::map<std::string, uint64_t> ids;
    std::FILE* p = ::popen(("fls -d '" + image.string() + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        const std::string l(line, std::strcspn(line, "\n"));
        // In the example above, the star is at 4, the colon at 7 and the tab at 8. The number is
        // the one character from 6, "3", and the name starts at 10, past the overwritten letter,
        // which gives the key "ata.bin".
        const auto star = l.find("* "), colon = l.find(':'), tab = l.find('\t');
        if (star != std::string::npos && colon != std::string::npos && tab != std::string::npos)
            ids[l.substr(tab + 2)] = std::stoull(l.substr(star + 2, colon - star - 2));
    }
    ::pclose(p);
    // Both files must have been found, since the rows below look them up with at(), which throws
    // for a missing name.
    ASSERT_EQ(ids.size(), 2u);
    const auto [disk, part] = listed_part(image, ENGINE_KIND_FAT16);
    ASSERT_GE(part, 0) << "the viewer pair did not list the image";
    struct row {
        const char* what;
        uint64_t id, size;
        std::vector<int> codes;
        const char* content;  // null: no file is left
    };
    // The last row keeps a pointer into this string, so it has to outlive rows and must not be
    // changed.
    const std::string bytes = read_all(data);
    // The first two rows both claim 0 bytes and differ only in what the entry holds. Size 0 is
    // accepted for a file that really is empty; for the 3000-byte file it is a failure, so no
    // empty file passes for its contents.
    const row rows[] = {
        {"a damaged record says 0 bytes", ids.at("ata.bin"), 0, {100, 401}, nullptr},
        {"an empty file", ids.at("mpty.bin"), 0, {100, 200}, ""},
        {"the file with its size", ids.at("ata.bin"), 3000, {100, 200}, bytes.c_str()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_->events.clear();
        // Each row starts without an output folder, so f.bin is free and its presence afterwards
        // is due to this row alone.
        fs::remove_all(out_);
        EXPECT_EQ(disk_rec_fs_file_int(disk, part, r.id, r.size, plan("f.bin"), u"f.bin", callback_),
                  writer_result::go_on);
        EXPECT_EQ(log_->codes(), r.codes);
        EXPECT_EQ(fs::exists(target("f.bin")), r.content != nullptr);
        if (r.content) {
            // The length is given because random bytes may contain a zero, at which a string built
            // from the pointer alone would end.
            EXPECT_TRUE(read_all(target("f.bin")) == std::string(r.content, r.size));
        }
    }
}

namespace {

// Keeps the event text as it was sent, where event_log parses it. Order of entries and escaping
// are lost in parsing, and they are what the test below compares.
class raw_log final : public kit::function_handle {
public:
    void call(std::vector<kit::value> args) override { texts.push_back(args.at(0).to_utf8()); }
    std::vector<std::string> texts;
};

}  // namespace

TEST(RecordEvents, TextIsTheWholeMapOfTheRecordAsEachEventLeavesIt) {
    // What a page parses: one map per event with the record's fixed entries
    // first, then msg, code and action as first set, recv_total on done.
    const struct {
        std::string name;
        std::vector<int> codes;  // 200 sends done, anything else an error
    } cases[] = {
        {"plain.txt", {100, 200}},
        {"quo\"te\\back\nline\x01.bin", {100, 401}},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80 <b>&amp;</b>.doc", {100, 405}},
        {"", {100, 402}},
        {"twice.dat", {100, 401, 200}},
    };
    for (const auto& c : cases) {
        output_plan plan;
        plan.root = "/out/\"root\"";
        plan.folders = {"R", "2. Del", "sub\tfolder"};
        plan.name = c.name;
        // More than 32 bits can hold, so a total cut to 32 bits on its way into the text would
        // show.
        const uint64_t total = 123456789012ull;
        auto log = std::make_shared<raw_log>();
        record_events events(plan, total, recovery_page_events(kit::value::function(log)));
        // The expected map is kept across the events of a record and changed in place. An entry
        // that is set again keeps its position, so code and action stay behind msg, where the
        // start event first put them.
        kit::value whole = kit::value::map();
        whole.set_item("name", kit::value::from_utf8(plan.name));
        whole.set_item("file_name", kit::value::from_utf8(plan.display()));
        whole.set_item("block_size", kit::value::integer(0));
        whole.set_item("total", kit::value::int64(static_cast<int64_t>(total)));
        whole.set_item("msg", kit::value::from_utf8(""));
        std::vector<std::string> expected;
        for (int code : c.codes) {
            // The error text contains a quote that is never closed, such as why "401, so the
            // message has to be escaped as well as the names.
            const std::string msg = code == 100 ? "" : code == 200 ? "file dumped" : "why \"" + std::to_string(code);
            const char* action = code == 100 ? "start" : code == 200 ? "done" : "error";
            if (code == 200) {
                // recv_total first appears with the done event and equals the full total. After a
                // 100 it is added behind code and action, which are already in the map.
                whole.set_item("recv_total", kit::value::int64(static_cast<int64_t>(total)));
                // send_done takes no arguments: the code 200, the action, the message and the
                // received total are its own, and the comparison checks them.
                events.send_done();
            } else {
                events.send(code, action, msg);
            }
            whole.set_item("code", kit::value::integer(code));
            whole.set_item("action", kit::value::from_utf8(action));
            whole.set_item("msg", kit::value::from_utf8(msg));
            // The text is taken after each event, so in the "twice.dat" case the 401 text has no
            // recv_total, while the 200 after it replaces the error's message.
            expected.push_back(whole.to_json());
        }
        EXPECT_EQ(log->texts, expected) << c.name;
        // Equal texts could both be malformed, so each one is also parsed and has to be a map.
        for (const auto& text : log->texts) EXPECT_TRUE(kit::value::parse(std::string_view(text)).is_map()) << text;
    }
}
