// Command-line switches the main window reads from any position.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "main/scan/file_type_filter.h"
#include "main/shell/command_line.h"
#include "main/shell/frame.h"
#include "platform/os/disk_images.h"

namespace {

namespace fs = std::filesystem;

TEST(FrameArguments, LogSwitch) {
    struct row {
        std::vector<std::string> args;
        bool expected;
    };
    const row rows[] = {
        {{"restomel", "--log"}, true},
        {{"restomel", "--image=/x.img", "--logging"}, true},
        {{"restomel", "--lo"}, false},
        {{"restomel", "-log"}, false},
        {{"--log"}, false},  // the program name is not an argument
        {{"restomel", "--filetype=--log"}, false},
    };
    for (const auto& r : rows) {
        frame f(r.args);
        EXPECT_EQ(f.scan.log_list_enabled.load(), r.expected) << r.args.back();
    }
}

TEST(FrameArguments, FileTypeFilter) {
    frame a({"restomel", "--log", "--filetype=jpg,png"});
    EXPECT_EQ(file_filter_text(), std::optional<std::string>("jpg,png"));
    frame b({"restomel", "--filetype="});
    EXPECT_EQ(file_filter_text(), std::optional<std::string>(""));
}

TEST(FrameArguments, DiskImagesInOrder) {
    frame f({"restomel", "--image=/tmp/b.img", "--log", "--image=/tmp/a.img", "--image="});
    auto images = os::disk_images();
    auto b = std::find(images.begin(), images.end(), "/tmp/b.img");
    auto a = std::find(images.begin(), images.end(), "/tmp/a.img");
    ASSERT_NE(b, images.end());
    ASSERT_NE(a, images.end());
    EXPECT_LT(b, a);
    EXPECT_EQ(std::find(images.begin(), images.end(), ""), images.end());
}

// What the desktop entry (Exec=restomel %F), a file manager or a shell hands
// over: bare paths open as images when they name one, options never do.
TEST(FrameArguments, ImageArguments) {
    char pattern[] = "/tmp/restomel-args.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "disk.img") << "x";
    std::ofstream(dir / "-dash.img") << "x";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "disk.img", dir / "link.img");
    // A block device node of its own, never opened: only its kind counts.
    const bool have_block = mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
    const std::string d = dir.string();

    struct row {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {{"restomel", d + "/disk.img"}, {d + "/disk.img"}},
        {{"restomel", "disk.img"}, {d + "/disk.img"}},  // from the start folder
        {{"restomel", "./link.img"}, {d + "/./link.img"}},
        {{"restomel", "--image=" + d + "/disk.img"}, {d + "/disk.img"}},
        {{"restomel", "--image=later.img"}, {d + "/later.img"}},  // named, if not there yet
        {{"restomel", "--image=/nowhere.img"}, {"/nowhere.img"}},
        {{"restomel", "--image="}, {}},
        {{"restomel", d + "/missing.img", d + "/folder", "/dev/null", ""}, {}},
        {{"restomel", "--log", "--filetype=jpg", "--debug", "-dash.img"}, {}},
        {{d + "/disk.img"}, {}},  // the program name is not an argument
        {{"restomel", "--image=/b.img", "disk.img", "--log", "--image=/a.img"}, {"/b.img", d + "/disk.img", "/a.img"}},
    };
    for (const auto& r : rows) EXPECT_EQ(image_arguments(r.args, d), r.expected) << r.args.back();
    const auto block = image_arguments({"restomel", "block"}, d);
    fs::remove_all(dir);
    if (!have_block) GTEST_SKIP() << "no block device node could be made (needs root)";
    EXPECT_EQ(block, std::vector<std::string>{d + "/block"});
}

}  // namespace
