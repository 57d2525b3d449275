// Command-line switches the main window reads from any position.
#include <gtest/gtest.h>

#include <algorithm>

#include "main/scan/file_type_filter.h"
#include "main/scan/scan_state.h"
#include "main/shell/frame.h"
#include "platform/os/disk_images.h"

namespace {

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
        log_list_enabled = false;
        frame f(r.args);
        EXPECT_EQ(log_list_enabled.load(), r.expected) << r.args.back();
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

}  // namespace
