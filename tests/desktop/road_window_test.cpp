// The window as an ordinary user starts it while the policy refuses one of
// the disks: no administrator tip, the home view lists the disks the user
// was granted. Run as that user by user_road_test.py, which sets up the disk
// service, passes the labels of the granted disks' volumes (--labels=) and
// mounts a drive while the window runs (--signals=).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/shell/debug_logger.h"
#include "platform/kit/app.h"
#include "platform/os/disk_access.h"
#include "tests/ui/ui_harness.h"

namespace {

std::vector<std::string> granted_labels;
// Where the test running this one hears that the list is up ("listed") and
// says when it has mounted a drive meanwhile ("mounted").
std::string signals;

TEST(RoadWindow, StartsWithARefusedDiskAndListsTheGrantedOnes) {
    ui_harness ui;
    ui.window().load_url("this://app/main.htm");
    // Either way the start goes, the wait ends: ready, or the tip that only ends the program.
    ASSERT_TRUE(
        ui.wait_for("return !!document.body && (document.body.dataset.ready === '1' || "
                    "!!document.getElementById('dlg_admin_tips'))"));
    EXPECT_EQ(ui.eval("const tip = document.getElementById('dlg_admin_tips'); return tip ? tip.textContent : ''"),
              "\"\"");
    ASSERT_EQ(ui.eval("return document.body.dataset.ready === '1'"), "true");
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    for (const auto& label : granted_labels) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(
            ui.wait_for("return [...document.querySelectorAll('ul.parts li.dl_row .dl_name')].some((n) => "
                        "n.textContent.startsWith('" +
                        label + "'))"));
    }
    if (signals.empty()) return;
    std::ofstream(signals + "/listed").close();
    // The window keeps running while the drive is mounted beside it.
    EXPECT_TRUE(test_support::pump_until([] { return std::filesystem::exists(signals + "/mounted"); },
                                         "the drive mounted beside the window"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--signals=", 0) == 0) signals = arg.substr(10);
        if (arg.rfind("--labels=", 0) != 0) continue;
        std::istringstream in(arg.substr(9));
        for (std::string label; std::getline(in, label, ',');) granted_labels.push_back(label);
    }
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    setup_debug_logger();
    // As the program does: disks this user may not open are asked for.
    os::allow_disk_access_requests(os::disk_requests::always);
    return RUN_ALL_TESTS();
}
