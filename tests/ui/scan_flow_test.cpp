// What a user does around a scan: pause then stop it, go home and scan
// again, and answer the dialog that a plugged-in disk brings up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "main/disks/disk_lists.h"
#include "main/shell/device_change.h"
#include "main/store/catalogue_views.h"
#include "platform/kit/app.h"
#include "tests/support/faulty_record.h"
#include "tests/ui/ui_harness.h"

namespace {

// Each test opens the image this fixture builds through the --image argument. The harness is a
// local of the test body, so it is gone before TearDown deletes the folder.
class ScanFlow : public ::testing::Test {
protected:
    // Builds a FAT32 volume labelled FLOW, copies a 4000-byte file onto it and deletes it again,
    // so a scan has exactly one deleted file to find. The commands are chained with &&, so a
    // failure in one of them fails the assertion; the test body is then skipped, but TearDown
    // still runs.
    void SetUp() override {
        // Needed here as well as in TearDown, because the tests below that do without this fixture
        // leave the catalogues as they are.
        reset_catalogues();
        // A folder of its own per test: the engines keep what they opened for
        // the life of the process.
        static int serial = 0;
        // The process id keeps test programs running side by side apart, and the serial keeps the
        // tests of one process apart: the first test in process 4242 gets scan-flow-4242-1. The
        // path goes into shell commands between single quotes, so it must not contain one.
        dir_ = ::testing::TempDir() + "scan-flow-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
        // mkfs.fat counts in blocks of 1024 bytes, so 262144 of them make 256 MiB. The fault
        // positions used further down, 24 and 40 MiB, have to stay inside that size.
        image_ = dir_ + "/flow.img";
        // Large enough that the deep scan is still reading when the user pauses.
        ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "' && mkfs.fat -C -F 32 -n FLOW '" + image_ +
                               "' 262144 >/dev/null && head -c 4000 /dev/urandom > '" + dir_ + "/a.bin' && mcopy -i '" +
                               image_ + "' '" + dir_ + "/a.bin' ::/ && mdel -i '" + image_ + "' ::/a.bin")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        std::system(("rm -rf '" + dir_ + "'").c_str());
        // The catalogues live as long as the process: the next test starts empty.
        reset_catalogues();
    }

    // Picks the image's partition on the home view and presses search.
    void start_scan(ui_harness& ui) {
        // Call this only with the home view showing. The row is matched by the start of its name,
        // so text after the label does no harm. An ASSERT that fails in here leaves only this
        // helper, and the calling test runs on to its own next wait.
        ASSERT_TRUE(
            ui.wait_for("return [...document.querySelectorAll('ul.parts li.dl_row')].some((r) => "
                        "r.querySelector('.dl_name').textContent.startsWith('FLOW'))"));
        ui.eval(
            "[...document.querySelectorAll('ul.parts li.dl_row')].find((r) => "
            "r.querySelector('.dl_name').textContent.startsWith('FLOW')).click(); return 1");
        // The search button is disabled until the choice of a partition has taken effect, so a
        // click sent straight away could be lost.
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')"));
        ui.eval("document.getElementById('search').click(); return 1");
        // Returns once the scan view is up, not when the scan is over; the callers wait for the
        // end themselves.
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('scan').classList.contains('hide')"));
    }

    // Asks the program's own flag, not the page, so a test can tell that the scan has really ended
    // and not just that the view changed.
    static bool scanning(ui_harness& ui) { return ui.main_frame().scanning.load(); }

    std::string dir_, image_;
};

TEST_F(ScanFlow, StopWhilePausedEndsTheScanAndLeavesTheViewUsable) {
    ui_harness ui({"--image=" + image_});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    start_scan(ui);
    ui.eval("document.getElementById('scan_pause').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('scan_pause').dataset.stop === '1'"));
    ui.screenshot("scan_paused");
    ui.eval("document.getElementById('scan_stop').click(); return 1");
    // A scan still running asks first; one that ended meanwhile stops at once.
    ASSERT_TRUE(
        ui.wait_for("return !!document.querySelector('#dlg_cancel_scan') || "
                    "document.getElementById('scan_pause').classList.contains('hide')"));
    // eval hands back the result as JSON text, hence the comparison with "true" here, and with a
    // quoted "\"1\"" where a string is returned. The first footer button is the one that confirms
    // the stop.
    if (ui.eval("return !!document.querySelector('#dlg_cancel_scan')") == "true") {
        ui.eval("document.querySelector('#dlg_cancel_scan .dlg_footer button').click(); return 1");
    }
    // The stop goes through although the scan was paused: the scan ends.
    EXPECT_TRUE(ui.wait_for("return document.getElementById('scan_pause').classList.contains('hide')"));
    // The page and the program are checked separately, since a hidden button alone would not prove
    // that the scan ended.
    EXPECT_TRUE(test_support::pump_until([&] { return !scanning(ui); }, "the scan to end"));
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#dlg_wfss').length === 0"));
    // SC_ASISD is the title of a scan that ran to its end, so a stopped scan must not show it.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#dlg_scan_result_tip [data-lid=\"SC_ASISD\"]').length"), "0");
}

// The image holds one deleted file, so both rounds must report 1. Results kept from the first
// round would make the second report 2.
TEST_F(ScanFlow, ReturnHomeThenScanAgainCountsOnlyTheNewScan) {
    ui_harness ui({"--image=" + image_});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    for (int round = 0; round < 2; ++round) {
        start_scan(ui);
        ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=\"SC_ASISD\"]')",
                                scan_timeout_ms))
            << "round " << round;
        // The deleted file, and only the one of this scan.
        EXPECT_EQ(ui.eval("return document.querySelector('#dlg_scan_result_tip .big').textContent"), "\"1\"")
            << "round " << round << ": "
            << ui.eval(
                   "return [...document.querySelectorAll('ul.parts li.dl_row')].map((r) => "
                   "r.dataset.index + ' ' + r.querySelector('.dl_name').textContent)");
        // The result dialog is closed first, then back brings up a confirmation whose first button
        // agrees. The next round needs the home view again to pick its partition.
        ui.eval("document.querySelector('#dlg_scan_result_tip .dlg_footer button').click(); return 1");
        ui.eval("document.getElementById('back').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_return_confirm')"));
        ui.eval("document.querySelector('#dlg_return_confirm .dlg_footer button').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('home').classList.contains('hide')"));
        EXPECT_FALSE(scanning(ui));
    }
}

// The listed entries of the image's volume read through a record that
// fails as a dying disk does, for as long as the swap lives.
class swapped_record {
public:
    // Takes the FAT32 parts listed for this image and points them all at one faulty record. Build
    // it after the disks are listed and before the scan starts. It hands on the address of
    // scan.stop, so the scan_state must outlive the swap. If no part matches, nothing is changed
    // and swapped() is false.
    swapped_record(const std::string& image, uint64_t bad_first, uint64_t bad_length, uint64_t gone_at,
                   const scan_state& scan) {
        auto snap = listed_disks();
        // device_path may be null, and comparing a std::string with a null pointer is undefined,
        // so the pointer is tested first.
        for (const auto& d : snap->disks)
            if (d.engine.device_path && image == d.engine.device_path)
                for (const auto& p : d.parts)
                    if (p->part && p->part->kind == ENGINE_KIND_FAT32) parts_.push_back(p);
        if (parts_.empty()) return;
        real_ = parts_.front()->disk;
        faulty_ =
            std::make_unique<test_support::faulty_record>(*real_, bad_first, bad_length, gone_at, true, &scan.stop);
        for (auto& p : parts_) p->disk = faulty_->record();
    }
    // The destructor body runs before the members are destroyed, so the parts point at the real
    // disk again before faulty_ frees the record they were using.
    ~swapped_record() {
        for (auto& p : parts_) p->disk = real_;
    }
    bool swapped() const { return faulty_ != nullptr; }

private:
    // Shared ownership keeps the parts alive for the destructor to restore, even if the disk list
    // is replaced meanwhile.
    std::vector<std::shared_ptr<part_t>> parts_;
    // Borrowed from the parts, never freed here.
    engine_disk* real_ = nullptr;
    std::unique_ptr<test_support::faulty_record> faulty_;
};

TEST_F(ScanFlow, AScanThatMetFaultsSaysSoAtItsEndAndOneThatDidNotSaysNothing) {
    constexpr uint64_t mib = 1 << 20;
    constexpr uint64_t never = test_support::faulty_record::never;
    struct page_case {
        const char* what;
        // All three are in bytes. The second case starts at 40 * 1048576 + 512 = 41943552 and
        // covers 8 * 512 = 4096 bytes, which is why its note must speak of 8 sectors. A value of
        // never switches off the loss of the disk.
        uint64_t bad_first, bad_length, gone_at;
        const char* title;  // the result dialog's title key
        const char* mode;   // the status line's key
        const char* notes;  // the dialog's fault paragraphs, as JSON
    };
    const page_case cases[] = {
        {"a disk that read whole", 0, 0, never, "SC_ASISD", "SC_SCDONE", "[]"},
        {"eight unreadable sectors", 40 * mib + 512, 8 * 512, never, "SC_ASISD", "SC_SCDONEBAD",
         R"(["扫描时此磁盘有 8 个扇区无法读取（Input/output error）。这些扇区周围找到的文件已列出；)"
         R"(位于这些扇区上的文件可能不完整。"])"},
        {"a disk that stopped answering", 0, 0, 24 * mib, "SC_ASLOST", "SC_SCLOST",
         R"(["扫描过程中磁盘停止响应，扫描结果不完整。"])"},
    };
    ui_harness ui({"--image=" + image_});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round of the loop. It is declared after ui, so it goes first even when an
        // ASSERT returns early, and the check at the end of the round makes sure no scan is
        // reading through the record by then.
        swapped_record swap(image_, c.bad_first, c.bad_length, c.gone_at, ui.main_frame().scan);
        // Without a swap the scan would read the real image, and the first case would pass without
        // testing anything.
        ASSERT_TRUE(swap.swapped());
        start_scan(ui);
        ASSERT_TRUE(ui.wait_for(std::string("return !!document.querySelector('#dlg_scan_result_tip [data-lid=\"") +
                                    c.title +
                                    "\"]') && document.getElementById('scan_pause').classList.contains('hide')",
                                scan_timeout_ms));
        // The paragraphs come back as a JSON array, so a dialog without fault notes gives "[]" and
        // an extra or missing note fails the comparison.
        EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#dlg_scan_result_tip .scan_fault')]"
                          ".map((p) => p.textContent)"),
                  c.notes);
        EXPECT_EQ(ui.eval("return document.getElementById('scan_mode_text').dataset.lid"),
                  std::string("\"") + c.mode + "\"");
        if (std::string(c.notes) != "[]") shot(ui, std::string("scan_end_") + c.mode);
        ui.eval("document.querySelector('#dlg_scan_result_tip .dlg_footer button').click(); return 1");
        ui.eval("document.getElementById('back').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_return_confirm')"));
        ui.eval("document.querySelector('#dlg_return_confirm .dlg_footer button').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('home').classList.contains('hide')"));
        EXPECT_FALSE(scanning(ui));
    }
}

TEST(ExitDialog, ClosingFromTheWindowManagerAsksFirst) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(ui.window().web_view())));
    // gtk_window_close sends the window a delete event, as the window manager's close button does,
    // so the program gets the chance to ask. Destroying the widget would skip that.
    gtk_window_close(window);
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_app_exit')"));
    ui.screenshot("exit_asked");
    // Dismissed: the program goes on.
    ui.eval("document.querySelector('#dlg_app_exit button.ok').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#dlg_app_exit').length === 0"));
    EXPECT_NE(ui.window().web_view(), nullptr);
}

TEST(DeviceChangeDialog, ChangesFoldIntoOneDialogAndRefreshReadsTheDisksAgain) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    frame& f = ui.main_frame();
    notify_device_change(f, device_event::arrival);
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#devrf_dlg')"));
    notify_device_change(f, device_event::removal);
    notify_device_change(f, device_event::other);
    // Had either of them called the page, that call would run before this count.
    ui.flush_page_calls();
    // querySelectorAll counts every element with this id, so a second dialog would show up here;
    // getElementById would return only the first.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#devrf_dlg').length"), "1");
    ui.screenshot("device_changed");
    // Refresh: the dialog closes, the pending change is collected.
    ui.eval("document.querySelector('#devrf_dlg .dlg_footer button').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#devrf_dlg').length === 0"));
    EXPECT_TRUE(
        test_support::pump_until([&] { return !f.device_changed.load(); }, "the pending device change to be cleared"));
    // A later change brings the dialog back; cancel closes it and clears the change too.
    notify_device_change(f, device_event::arrival);
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#devrf_dlg')"));
    // The second footer button is cancel; the first, pressed above, is refresh. Both must clear
    // device_changed.
    ui.eval("document.querySelectorAll('#devrf_dlg .dlg_footer button')[1].click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#devrf_dlg').length === 0"));
    EXPECT_TRUE(
        test_support::pump_until([&] { return !f.device_changed.load(); }, "the pending device change to be cleared"));
}

}  // namespace
