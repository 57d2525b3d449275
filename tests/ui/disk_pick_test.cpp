// The home view keeps the user's pick while disks come and go, and the
// window answers while a disk hangs: real loop devices, and a hanging one
// from the FUSE fault fixture.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/store/catalogue_views.h"
#include "tests/support/command_output.h"
#include "tests/support/own_devices.h"
#include "tests/ui/ui_harness.h"

namespace {

std::string temp_folder(const std::string& stem) {
    std::string tmpl = ::testing::TempDir() + stem + "-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// A FAT image with `deleted` deleted files of random bytes, its label as given.
bool make_image(const std::string& dir, const std::string& image, const std::string& label, int deleted) {
    std::string cmd = "mkfs.fat -C -F 16 -n " + label + " '" + image + "' 32768 >/dev/null";
    // All copied before any is deleted: a later copy would take a freed entry.
    std::string names;
    for (int i = 0; i < deleted; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        cmd += " && head -c 5000 /dev/urandom > '" + dir + "/" + name + "' && mcopy -i '" + image + "' '" + dir + "/" +
               name + "' ::/";
        names += " ::/" + name;
    }
    if (deleted > 0) cmd += " && mdel -i '" + image + "'" + names;
    return std::system(cmd.c_str()) == 0;
}

// The loop devices a test attached, detached when it ends (also on failure).
// The engines keep what they opened for the life of the process: a device
// still held is detached by the kernel once the program lets it go.
class loops {
public:
    ~loops() {
        for (const auto& l : attached_) test_support::command_output("losetup -d '" + l + "' 2>/dev/null");
    }
    std::string attach(const std::string& image) {
        std::string l = test_support::command_output("losetup -f --show '" + image + "'");
        if (l.rfind("/dev/loop", 0) == 0) {
            attached_.push_back(l);
            test_support::show_own_device(l);
        }
        return l;
    }
    // At a given free device; false when another program took it meanwhile.
    // A device just detached may stay busy for a moment while the kernel lets
    // it go: tried again until it takes the file or a minute has passed.
    bool attach_at(const std::string& device, const std::string& image) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::system(("losetup '" + device + "' '" + image + "' 2>/dev/null").c_str()) != 0) {
            // Another program's file there: the number is gone for good.
            if (!test_support::command_output("losetup -n -O BACK-FILE '" + device + "' 2>/dev/null").empty())
                return false;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        attached_.push_back(device);
        test_support::show_own_device(device);
        return true;
    }
    // At any free device whose name sorts before `device`'s as the disk list
    // orders names (loop10 before loop2, so not always a lower number);
    // others' programs may have taken the one freed for it. Empty when there
    // is none.
    std::string attach_below(const std::string& device, const std::string& image) {
        for (int n = 0; n < 256; ++n) {
            const std::string at = "/dev/loop" + std::to_string(n);
            struct stat st {};
            if (at >= device || ::stat(at.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
            if (test_support::command_output("losetup -n -O BACK-FILE '" + at + "' 2>/dev/null").empty() &&
                attach_at(at, image))
                return at;
        }
        return {};
    }
    // Returns once the number is free. The kernel lets a device go when its
    // last opener closes it, and another program's disk list may be probing
    // it: until then it keeps our file and no other can be attached there.
    void detach(const std::string& l) {
        const std::string query = "losetup -n -O BACK-FILE '" + l + "' 2>/dev/null";
        const std::string ours = test_support::command_output(query);
        test_support::command_output("losetup -d '" + l + "'");
        std::erase(attached_, l);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!ours.empty() && test_support::command_output(query) == ours && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    std::vector<std::string> attached_;
};

// The FUSE fault fixture over an image under a read-only loop device. Its
// rules make reads slow; the mount is dropped lazily, as the loop device goes
// once nothing holds it.
class hanging_disk {
public:
    explicit hanging_disk(const std::string& image) {
        dir_ = temp_folder("hanging");
        rules_ = dir_ + "/rules";
        set_rules("");
        const std::string fixtures = std::string(SOURCE_DIR) + "/tests/fixtures/faulty_device.sh";
        file_ = test_support::command_output(fixtures + " up '" + FAULTY_DISK_BIN + "' '" + image + "' '" + rules_ +
                                             "' '" + dir_ + "/mnt'");
        if (!file_.empty()) loop_ = test_support::command_output(fixtures + " loop '" + dir_ + "/mnt'");
    }
    ~hanging_disk() {
        // Reads in flight end after their delay; new ones answer at once.
        set_rules("");
        if (!loop_.empty()) test_support::command_output("losetup -d '" + loop_ + "' 2>/dev/null");
        if (!file_.empty()) test_support::command_output("umount -l '" + dir_ + "/mnt' 2>/dev/null");
        // Gone from view at once; the folder goes with it unless still mounted.
        if (test_support::command_output("mountpoint -q '" + dir_ + "/mnt' && echo mounted").empty())
            test_support::command_output("rm -rf '" + dir_ + "'");
    }
    bool ready() const { return loop_.rfind("/dev/loop", 0) == 0; }
    const std::string& device() const { return loop_; }
    // Every read answers after delay_ms; the page cache is dropped so the
    // next read of the device reaches the fixture.
    void hang(unsigned delay_ms) {
        set_rules("slow 0 1099511627776 " + std::to_string(delay_ms) + "\n");
        flush();
    }
    void flush() { test_support::command_output("blockdev --flushbufs '" + loop_ + "'"); }
    void set_rules(const std::string& text) {
        const std::string tmp = rules_ + ".new";
        std::ofstream(tmp) << text;
        std::rename(tmp.c_str(), rules_.c_str());
    }

private:
    std::string dir_, rules_, file_, loop_;
};

const char* rows_by_name =
    "[...document.querySelectorAll('ul.parts li.dl_row')].map((r) => "
    "r.dataset.index + ' ' + r.querySelector('.dl_name').textContent + (r.classList.contains('active') ? ' *' : ''))";

std::string row_of(const std::string& label) {
    return "[...document.querySelectorAll('ul.parts li.dl_row')].find((r) => "
           "r.querySelector('.dl_name').textContent.startsWith('" +
           label + "'))";
}

bool scan_enabled(ui_harness& ui) {
    return ui.eval("return !document.getElementById('search').classList.contains('button-disable')") == "true";
}

// Refresh as the user presses it, until the new list is shown.
::testing::AssertionResult refresh(ui_harness& ui) {
    ui.eval(
        "window.refreshed = false; const h = (await import('./js/home.js')).diskList();"
        "h.retreive_dp().then(() => { window.refreshed = true; }); return 1");
    return ui.wait_for("return window.refreshed === true");
}

class DiskPick : public ::testing::Test {
protected:
    void SetUp() override {
        reset_catalogues();
        dir_ = temp_folder("disk-pick");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        test_support::command_output("rm -rf '" + dir_ + "'");
        reset_catalogues();
    }
    std::string dir_;
};

TEST_F(DiskPick, ThePickFollowsItsPartitionWhenARefreshReordersTheListAndGoesWithIt) {
    // Labels of this run only: other programs' devices may be listed too.
    const std::string tag = std::to_string(::getpid() % 10000);
    const std::string target = "PT" + tag, later = "PN" + tag;
    ASSERT_TRUE(make_image(dir_, dir_ + "/hole.img", "PH" + tag, 0));
    ASSERT_TRUE(make_image(dir_, dir_ + "/target.img", target, 3));
    ASSERT_TRUE(make_image(dir_, dir_ + "/later.img", later, 1));
    // A free device number before the target's, for a device that comes later.
    loops devices;
    const std::string hole = devices.attach(dir_ + "/hole.img");
    hanging_disk picked(dir_ + "/target.img");
    ASSERT_TRUE(picked.ready());
    devices.detach(hole);

    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1' && !!" + row_of(target)));
    ui.eval(row_of(target) + ".click(); return 1");
    ASSERT_TRUE(ui.wait_for("return " + row_of(target) + ".classList.contains('active')"));
    ASSERT_TRUE(scan_enabled(ui));
    const std::string index_before = ui.eval("return " + row_of(target) + ".dataset.index");

    // A device that sorts before it comes: the positions move, the pick stays
    // with its partition.
    ASSERT_FALSE(devices.attach_below(picked.device(), dir_ + "/later.img").empty())
        << "no free device before " << picked.device() << ": " << test_support::command_output("losetup -a");
    ASSERT_TRUE(refresh(ui));
    ASSERT_TRUE(ui.wait_for("return !!" + row_of(later)));
    EXPECT_NE(ui.eval("return " + row_of(target) + ".dataset.index"), index_before)
        << ui.eval(std::string("return ") + rows_by_name);
    EXPECT_EQ(ui.eval("return " + row_of(target) + ".classList.contains('active')"), "true")
        << ui.eval(std::string("return ") + rows_by_name);
    EXPECT_EQ(ui.eval("return document.querySelectorAll('ul.parts li.dl_row.active').length"), "1");
    EXPECT_EQ(ui.eval("const { state } = await import('./js/state.js');"
                      "const h = (await import('./js/home.js')).diskList();"
                      "return String(state.select_disk.name).startsWith('" +
                      target + "') && h.get_sel_index() === state.select_disk.index"),
              "true");
    ASSERT_TRUE(scan_enabled(ui));

    // Scan reads the picked partition: its three deleted files, not the one
    // of the device now at its old position.
    ui.eval("document.getElementById('search').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=\"SC_ASISD\"]')",
                            scan_timeout_ms));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_scan_result_tip .big').textContent"), "\"3\"");
    ui.eval("document.querySelector('#dlg_scan_result_tip .dlg_footer button').click(); return 1");
    ui.eval("document.getElementById('back').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_return_confirm')"));
    ui.eval("document.querySelector('#dlg_return_confirm .dlg_footer button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('home').classList.contains('hide')"));

    // The picked disk vanishes (every read fails, as a pulled stick's would):
    // its partition is no longer listed, nothing is picked, Scan cannot start.
    picked.set_rules("gone\n");
    picked.flush();
    ASSERT_TRUE(refresh(ui));
    EXPECT_EQ(ui.eval("return !!" + row_of(target)), "false") << ui.eval(std::string("return ") + rows_by_name);
    EXPECT_EQ(ui.eval("return document.querySelectorAll('ul.parts li.dl_row.active').length"), "0");
    EXPECT_FALSE(scan_enabled(ui));
    EXPECT_EQ(ui.eval("const { state } = await import('./js/state.js'); return state.select_disk"), "null");
}

TEST_F(DiskPick, AWholeDiskPickFollowsItsDisk) {
    const std::string tag = std::to_string(::getpid() % 10000);
    ASSERT_TRUE(make_image(dir_, dir_ + "/hole.img", "WH" + tag, 0));
    ASSERT_TRUE(make_image(dir_, dir_ + "/target.img", "WT" + tag, 0));
    loops devices;
    const std::string hole = devices.attach(dir_ + "/hole.img");
    const std::string picked = devices.attach(dir_ + "/target.img");
    ASSERT_EQ(picked.rfind("/dev/loop", 0), 0u);
    devices.detach(hole);
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    ui.eval("document.getElementById('whole_disk').click(); return 1");
    // The disk's card, by the name the list gives the device: its backing file.
    const std::string row =
        "[...document.querySelectorAll('ul.whole li.dl_row')].find((r) => "
        "r.querySelector('.dl_name').textContent.endsWith('" +
        dir_ + "/target.img'))";
    ASSERT_TRUE(ui.wait_for("return !!" + row))
        << ui.eval("return [...document.querySelectorAll('ul.whole li.dl_row .dl_name')].map((r) => r.textContent)");
    ui.eval(row + ".querySelector('.dl_name').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return " + row + ".classList.contains('active')"));
    const std::string index_before = ui.eval("return " + row + ".dataset.index");
    ASSERT_FALSE(devices.attach_below(picked, dir_ + "/hole.img").empty())
        << "no free device before " << picked << ": " << test_support::command_output("losetup -a");
    ASSERT_TRUE(refresh(ui));
    EXPECT_NE(ui.eval("return " + row + ".dataset.index"), index_before) << ui.eval(
        "return [...document.querySelectorAll('ul.whole li.dl_row')].map((r) => r.dataset.index + r.textContent)");
    EXPECT_EQ(ui.eval("return " + row +
                      ".classList.contains('active') && "
                      "document.querySelectorAll('ul.whole li.dl_row.active').length === 1 && "
                      "(await import('./js/home.js')).diskList().get_sel_index() === Number(" +
                      row + ".dataset.index)"),
              "true");
}

// How long the page may take to answer while a native waits on the hanging
// disk: far below one of its reads.
constexpr int answer_ms = 5000;

::testing::AssertionResult answers_promptly(ui_harness& ui) {
    const auto start = std::chrono::steady_clock::now();
    const std::string got = test_support::eval(ui.window(), "return 6 * 7", answer_ms);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (got != "42") return ::testing::AssertionFailure() << "the page answered " << got << " after " << ms << " ms";
    return ::testing::AssertionSuccess();
}

TEST_F(DiskPick, TheWindowAnswersWhileTheFolderCheckAndRefreshWaitOnAHangingDisk) {
    ASSERT_TRUE(make_image(dir_, dir_ + "/hang.img", "HANG", 0));
    ASSERT_TRUE(make_image(dir_, dir_ + "/good.img", "GOOD", 1));
    hanging_disk slow(dir_ + "/hang.img");
    ASSERT_TRUE(slow.ready());
    ui_harness ui({"--image=" + dir_ + "/good.img"});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1' && !!" + row_of("GOOD")));
    // From here on every read of the device takes far longer than the bound.
    slow.hang(20000);
    // The program keeps its drive table for a second: once the listing's is
    // older, the folder check builds it again and so reads every disk.
    const auto listed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test_support::pump_until(
        [&] { return std::chrono::steady_clock::now() - listed > std::chrono::milliseconds(1500); },
        "the drive table to age"));

    // The recovery dialog for a whole-disk scan of the image: picking the
    // folder asks the program whether it lies on the scanned disk.
    ASSERT_EQ(ui.eval(R"JS(
      const { state } = await import('./js/state.js');
      const h = (await import('./js/home.js')).diskList();
      state.scan_kind = 'disk';
      state.select_disk = h.disks.whole_disk.find((d) => String(d.name).endsWith('good.img'));
      const recovery = await import('./js/recovery.js');
      recovery.setRecoveryFolder(')JS" +
                      dir_ + R"JS(');
      recovery.openRecoveryDialog({ data: [1], size: 1 });
      return !!state.select_disk && !!state.select_disk.source;
    )JS"),
              "true");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_ready_rec #sel_dir')"));
    ui.eval("document.querySelector('#dlg_ready_rec #sel_dir').click(); return 1");
    // The picker (cancelled by the harness) keeps the folder; the check runs.
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('[data-checking]')"));
    EXPECT_TRUE(answers_promptly(ui));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_ready_rec #warn_text [data-lid]').dataset.lid"),
              "\"REV_CHECKING\"");
    EXPECT_EQ(ui.eval("return document.getElementById('start_btn').classList.contains('button-disable')"), "true");
    // A click meanwhile is taken at once: the help view opens under the dialog.
    ui.eval("document.getElementById('help').click(); return 1");
    EXPECT_EQ(test_support::eval(ui.window(), "return !document.getElementById('help_ctx').classList.contains('hide')",
                                 answer_ms),
              "true");
    // Still waiting on the disk: the answers above came while it hung.
    EXPECT_EQ(ui.eval("return !!document.querySelector('[data-checking]')"), "true");
    ui.eval("document.querySelector('#dlg_ready_rec .dlg_footer button').click(); return 1");
    ui.eval("document.getElementById('all_disk').click(); return 1");

    // Refresh: the reading dialog shows, the window still answers.
    ui.eval(
        "window.refreshed = false; const h = (await import('./js/home.js')).diskList();"
        "h.retreive_dp().then(() => { window.refreshed = true; }); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_drefresh')"));
    EXPECT_TRUE(answers_promptly(ui));
    EXPECT_EQ(ui.eval("return window.refreshed"), "false");

    // The disk answers again: both end, and the page leaves its waits.
    slow.set_rules("");
    EXPECT_TRUE(ui.wait_for("return window.refreshed === true && !document.querySelector('[data-checking]')",
                            2 * test_support::wait_timeout_ms));
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#dlg_drefresh').length === 0"));
}

TEST_F(DiskPick, APartitionScanOfAHealthyImageDoesNotWaitOnAHangingDisk) {
    ASSERT_TRUE(make_image(dir_, dir_ + "/hang.img", "HANG", 0));
    ASSERT_TRUE(make_image(dir_, dir_ + "/good.img", "GOOD", 1));
    hanging_disk slow(dir_ + "/hang.img");
    ASSERT_TRUE(slow.ready());
    ui_harness ui({"--image=" + dir_ + "/good.img"});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1' && !!" + row_of("GOOD")));
    ui.eval(row_of("GOOD") + ".click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')"));
    // One read of the hanging disk would outlast the whole wait below.
    slow.hang(90000);
    ui.eval("document.getElementById('search').click(); return 1");
    EXPECT_TRUE(answers_promptly(ui));
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=\"SC_ASISD\"]')", 60000));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_scan_result_tip .big')?.textContent"), "\"1\"");
    slow.set_rules("");
}

}  // namespace
