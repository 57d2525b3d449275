// The home view as a user meets it, and the page modules' plain functions,
// in the real web engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/kit/app.h"
#include "tests/ui/ui_harness.h"

namespace {

// Runs the real page in the web engine and checks it from inside, through scripts passed to
// ui.eval. The result comes back as JSON text, so a string keeps its quotes while numbers and
// booleans are bare. Tests of the home view first wait until document.body.dataset.disks is '1',
// then click as a user would and wait for the effect. The SeededHome tests replace the listing
// with made-up disks, while the last two tests list and scan FAT images made on the spot and given
// to the program with --image.
TEST(PageModules, PlainFunctions) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    // Each row pairs a result with the text wanted. Only rows that differ are returned, so a
    // failure prints just those. The comparison is strict, which is why numbers and null go
    // through String first. TB is the largest unit, so 3 * 1024^5 bytes reads 3072.00 TB, and
    // 'd:/x' finds drive D: whatever its case and gives that entry's index 4, not its place in the
    // array.
    const std::string result = ui.eval(R"JS(
      const u = await import('./js/util.js');
      const rows = [
        [u.convertBytes(0), '0 Byte'],
        [u.convertBytes(1023), '1023.00 B'],
        [u.convertBytes(1024), '1.00 KB'],
        [u.convertBytes(1536), '1.50 KB'],
        [u.convertBytes(0, (k) => (k === 'UNIT_B' ? '字节' : null)), '0 字节'],
        [u.convertBytes(5 * 1024 ** 4), '5.00 TB'],
        [u.convertBytes(3 * 1024 ** 5), '3072.00 TB'],
        [u.convertBytes2('1048576'), '1.00 MB'],
        [u.pathFilterFor(258, 'D:/work'), '/work/'],
        [u.pathFilterFor(257, 'C:/Users/me/Desktop'), '/Users/me/Desktop/'],
        [u.pathFilterFor(258, 'D:/'), '/'],
        [u.pathFilterFor(256, 'C:/x'), ''],
        [u.pathFilterFor(255, ''), '*wechat*'],
        [u.pathFilterFor(254, ''), '*office*'],
        [u.pathFilterFor(253, ''), '*download*'],
        [u.pathFilterFor(3, 'C:/x'), ''],
        [String(u.partitionOfPath([{ drive: 'C:', index: 0 }, { drive: 'D:', index: 4 }], 'd:/x').index), '4'],
        [String(u.partitionOfPath([{ drive: 'C:', index: 0 }], '/home/me')), 'null'],
        [String(u.usedPercent(50, 200)), '25'],
        [String(u.usedPercent(5, 0)), '0'],
        [u.percentText(99.999), '100.00'],
        [u.percentText(undefined), '0.00'],
      ];
      return rows.filter(([got, want]) => got !== want).map(([got, want]) => `${got} != ${want}`);
    )JS");
    EXPECT_EQ(result, "[]");
    // A key without a translation still gives an element, with NoText as both its text and its
    // class. Later tests compare against that word to tell a real translation from a missing one.
    EXPECT_EQ(ui.eval(R"JS(
      const l = await import('./locales/lang.js');
      const t = l.T('NO_SUCH_KEY');
      return t.textContent + ':' + t.classList.contains('NoText');
    )JS"),
              "\"NoText:true\"");
}

TEST(HomeView, UnbuiltNativesLeaveThePageUsable) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    // The disk-reading dialog closed; a native that fails is passed over.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('.dlg_layer').length"), "0");
    // Nothing has been picked yet, so Scan must not be available.
    EXPECT_EQ(ui.eval("return document.getElementById('search').classList.contains('button-disable')"), "true");
    // Calling a native that does not exist must not throw: the call resolves to its third
    // argument, and the name is noted in failures.
    EXPECT_EQ(ui.eval("const n = await import('./js/native.js');"
                      "return [await n.call('no_such_native', ['x'], 'fallback'),"
                      "        n.failures.some((f) => f.name === 'no_such_native')]"),
              "[\"fallback\",true]");
    ui.screenshot("home_without_disks");
}

const char* seed_disks = R"JS(
  const home = await import('./js/home.js');
  const list = home.diskList();
  list.build(
    [{ index: 0, disk_index: 900, name: 'Disk <b>0</b>', size: 1073741824, removable: false, is_encrypted: 0, is_unlocked: 1 }],
    [{ index: 0, disk_index: 900, part_index: 0, drive: 'C:', name: '<img src=x onerror="window.pwned=1">', noname: false,
       space_total: 1073741824, space_use: 268435456, type: 3, format: 'NTFS', icon: 'home/disk.png', is_encrypted: 0, is_unlocked: 1, unable: 0 },
     { index: 1, disk_index: 900, part_index: 1, drive: 'D:', name: '\u202Egnp.exe' + 'x'.repeat(300), noname: true,
       space_total: 0, space_use: 0, type: 2, format: 'FAT32', icon: '../../etc/passwd', is_encrypted: 0, is_unlocked: 1, unable: 0 },
     { index: 2, disk_index: 900, part_index: 2, drive: 'E:', name: 'Locked', noname: false,
       space_total: 100, space_use: 50, type: 3, format: 'NTFS', icon: 'home/bitlocker_disk.png', is_encrypted: 1, is_unlocked: 0, unable: 0 }]);
  list.render();
  return 1;
)JS";

// The home view with three partitions listed, one of them locked.
class SeededHome : public ::testing::Test {
protected:
    // The order matters: the program's own first listing has to be finished before the made-up one
    // is put in, or it could replace the seeded rows. A failed assertion here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(ui.open_start_page());
        ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
        ASSERT_EQ(ui.eval(seed_disks), "1");
    }
    ::testing::AssertionResult click_row(const std::string& index) {
        // Partition rows and the folder entries, such as 258, share the data-index attribute, so a
        // test may only use numbers that are on the page. Scan becoming enabled is the sign that
        // the pick was taken.
        ui.eval("document.querySelector('li[data-index=\"" + index + "\"]').click(); return 1");
        return ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')");
    }
    // This only sends the click and does not wait, so the caller has to wait for whatever the
    // click should bring about.
    void click_search() { ui.eval("document.getElementById('search').click(); return 1"); }
    // The test framework builds a new fixture object for each test, so every test gets its own
    // harness and no pick or dialog carries over.
    ui_harness ui;
};

TEST_F(SeededHome, NamesFromDisksAreShownAsText) {
    // If the name had been parsed as markup, an image element with src x would be in the list.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#disklist_wrapper img[src=x]').length"), "0");
    // The quotes inside the name are escaped once by JSON and again by C++, hence the triple
    // backslashes.
    EXPECT_EQ(ui.eval("return document.querySelector('li[data-index=\"0\"] .dl_name').textContent"),
              "\"<img src=x onerror=\\\"window.pwned=1\\\">\"");
    // The onerror handler in the name would have set this variable had it ever run.
    EXPECT_EQ(ui.eval("return window.pwned === undefined"), "true");
    // A picture name from the program never leaves img/.
    EXPECT_EQ(ui.eval("return document.querySelector('li[data-index=\"1\"] img').getAttribute('src')"),
              "\"img/right_menu_disk.png\"");
    // Row 1 has noname set, so the page shows its own word for a local disk first.
    EXPECT_EQ(
        ui.eval("return document.querySelector('li[data-index=\"1\"] .dl_name').textContent.startsWith('本地磁盘')"),
        "true");
    ui.screenshot("home_hostile_names");
}

TEST_F(SeededHome, CancelledPickerClearsTheSelection) {
    // A partition is picked first so that there is a selection to lose; without it the checks
    // below would hold from the start.
    ASSERT_TRUE(click_row("0"));
    // The folder picker answers nothing: the earlier partition is no longer the target.
    ui.eval("document.querySelector('li[data-index=\"258\"]').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('search').classList.contains('button-disable')"));
    // The folder entry that was clicked must not stay highlighted either.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('li.dl_row.active').length"), "0");
}

TEST_F(SeededHome, LockedPartitionIsNotScanned) {
    // A locked partition can be picked and enables Scan like the others. The refusal comes only
    // when Scan is clicked.
    ASSERT_TRUE(click_row("2"));
    click_search();
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_recall')"));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_recall .msg_text').textContent.includes('Bitlocker')"),
              "true");
    // The scan view stays hidden: the dialog appears in place of a scan.
    EXPECT_EQ(ui.eval("return document.getElementById('scan').classList.contains('hide')"), "true");
}

// A disk that did not answer its probe in time, or that this user may not
// read, says so on its card, in the page's language, and offers no scan; the
// disk beside it is as usual.
TEST_F(SeededHome, ADiskNotRespondingSaysSoAndOffersNoScan) {
    // Five whole disks and no partitions replace the seeded list: a usable one, one that does not
    // respond, and three with different no_access reasons. Switching to the whole-disk view brings
    // their cards up, so render is not called here.
    ASSERT_EQ(ui.eval(R"JS(
      const home = await import('./js/home.js');
      const list = home.diskList();
      list.build(
        [{ index: 0, disk_index: 0, name: 'sda', size: 1073741824, removable: false, is_encrypted: 0, is_unlocked: 1,
           not_responding: false },
         { index: 1, disk_index: 1, name: '/tmp/x/mnt/disk', size: 16777216, removable: false, is_encrypted: 0,
           is_unlocked: 1, not_responding: true },
         { index: 2, disk_index: 2, name: 'sdb', size: 16777216, removable: false, is_encrypted: 0,
           is_unlocked: 1, not_responding: false, no_access: 'dismissed' },
         { index: 3, disk_index: 3, name: 'sdc', size: 16777216, removable: false, is_encrypted: 0,
           is_unlocked: 1, not_responding: false, no_access: '<b>x</b>' },
         { index: 4, disk_index: 4, name: 'sdd', size: 16777216, removable: false, is_encrypted: 0,
           is_unlocked: 1, not_responding: false, no_access: 'not_asked' }], []);
      list.set_view_type('whole_disk');
      return 1;
    )JS"),
              "1");
    // The middle condition is needed because a missing translation gives NoText on both sides, and
    // the comparison alone would then pass.
    EXPECT_EQ(ui.eval("const l = await import('./locales/lang.js');"
                      "const t = document.querySelector('li[data-index=\"1\"] .dl_noresp');"
                      "return !!t && l.LT('DL_NORESP') !== 'NoText' && t.textContent === l.LT('DL_NORESP')"),
              "true");
    EXPECT_EQ(ui.eval("return document.querySelector('li[data-index=\"1\"] button.whole-scan').disabled"), "true");
    // Its neighbour's trouble must not spread: disk 0 shows no notice and its scan button still
    // works.
    EXPECT_EQ(ui.eval("return document.querySelector('li[data-index=\"0\"] .dl_noresp') === null &&"
                      " !document.querySelector('li[data-index=\"0\"] button.whole-scan').disabled"),
              "true");
    // A disk this user may not read says why, in the page's language, and
    // offers no scan; a reason the page does not know is shown as plain
    // "cannot be opened", never as markup.
    struct row {
        const char* index;
        const char* key;
    };
    // Disk 2 carries the known reason 'dismissed' and gets its own message. Disk 3 carries markup
    // as its reason, which matches none the page knows, so the general failure message is
    // expected.
    for (const row& r : {row{"2", "DL_NA_DISMISS"}, row{"3", "DL_NA_FAILED"}}) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(ui.eval(std::string("const l = await import('./locales/lang.js');"
                                      "const t = document.querySelector('li[data-index=\"") +
                          r.index + "\"] .dl_noaccess');" + "return !!t && l.LT('" + r.key +
                          "') !== 'NoText' && t.textContent === l.LT('" + r.key + "')"),
                  "true");
        EXPECT_EQ(ui.eval(std::string("return document.querySelector('li[data-index=\"") + r.index +
                          "\"] button.whole-scan').disabled"),
                  "true");
    }
    // The reason given for disk 3 was a bold tag, so a b element inside its card would mean the
    // text had been parsed.
    EXPECT_EQ(ui.eval("return document.querySelector('li[data-index=\"3\"] b') === null"), "true");
    // A disk not asked for yet (started with disk images) offers to ask.
    EXPECT_EQ(ui.eval("const b = document.querySelector('li[data-index=\"4\"] button.ask-access');"
                      "return !!b && !b.disabled && !document.querySelector('li[data-index=\"4\"] button.whole-scan')"),
              "true");
    ui.screenshot("home_disk_not_responding");
}

// A partition with no file system recognised is listed with the page's
// word for an unknown kind, under the local-disk name, and can be picked.
TEST_F(SeededHome, APartitionOfUnknownKindSaysSo) {
    // The format arrives as 'UNK' with type 0 and an empty name marked noname, so neither the name
    // nor the format on the row can be the raw value.
    ASSERT_EQ(ui.eval(R"JS(
      const home = await import('./js/home.js');
      const list = home.diskList();
      list.build(
        [{ index: 0, disk_index: 0, name: 'sda', size: 1073741824, removable: false, is_encrypted: 0, is_unlocked: 1 }],
        [{ index: 0, disk_index: 0, part_index: 1, drive: '', name: '', noname: true, space_total: 4194304,
           space_use: 4194304, type: 0, format: 'UNK', icon: 'home/disk.png', is_encrypted: 0, is_unlocked: 1,
           unable: 1 }]);
      list.render();
      return 1;
    )JS"),
              "1");
    EXPECT_EQ(ui.eval("const l = await import('./locales/lang.js');"
                      "const r = document.querySelector('li[data-index=\"0\"]');"
                      "return l.LT('DL_FMT_UNKNOWN') !== 'NoText' &&"
                      " r.querySelector('.dl_format').textContent === l.LT('DL_FMT_UNKNOWN') &&"
                      " r.querySelector('.dl_name').textContent === l.LT('NAT_LOCALDISK')"),
              "true");
    // The row is marked unable: 1, yet picking it must still enable Scan.
    EXPECT_TRUE(click_row("0"));
}

TEST_F(SeededHome, AScanThatDoesNotStartLeavesWithAMessage) {
    // Row 0 passes the page's own checks, being neither encrypted nor locked, so the click reaches
    // the program, which does not know disk 900.
    ASSERT_TRUE(click_row("0"));
    click_search();
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_recall')"));
    // The listed partition is not one the engines know: the native says so too.
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_recall .msg_text').textContent"), "\"Invalid disk\"");
    // The program's message box is separate from the page's dialog and may come later, so it is
    // waited for. The wait also guarantees that back() below has an element to return.
    ASSERT_TRUE(test_support::pump_until([&] { return !ui.message_boxes().empty(); }, "a message box"));
    EXPECT_EQ(ui.message_boxes().back(), "Invalid disk index or part index");
    // The home view has to stay in front, as no scan began.
    EXPECT_EQ(ui.eval("return document.getElementById('home').classList.contains('hide')"), "false");
    ui.screenshot("scan_not_started");
    ui.eval("document.querySelector('#dlg_recall .dlg_footer button').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('.dlg_layer').length === 0"));
}

}  // namespace

namespace {

// A FAT32 image made by the real tool, listed through the engines.
TEST(HomeViewWithImage, ListsTheImageAndItsPartition) {
    // The process id in the folder name keeps test runs going on at the same time from using each
    // other's image.
    const std::string dir = ::testing::TempDir() + "home-image-" + std::to_string(::getpid());
    const std::string image = dir + "/usb.img";
    // The size is given in units of 1024 bytes, so 65536 makes a 64 MiB image. The label PHOTOS is
    // what the row is later recognised by.
    ASSERT_EQ(
        std::system(("mkdir -p '" + dir + "' && mkfs.fat -C -F 32 -n PHOTOS '" + image + "' 65536 >/dev/null").c_str()),
        0);
    ui_harness ui({"--image=" + image});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    // Rows of other loop devices may come first; the image's own row can follow a later refresh.
    EXPECT_TRUE(
        ui.wait_for("return [...document.querySelectorAll('ul.parts li.dl_row')].some((r) => "
                    "r.querySelector('.dl_name').textContent.includes('PHOTOS') && "
                    "r.querySelector('.dl_format').textContent === 'FAT32')"))
        << ui.eval(
               "return [...document.querySelectorAll('ul.parts li.dl_row')].map((r) => "
               "r.querySelector('.dl_name').textContent + '|' + r.querySelector('.dl_format').textContent)");
    ui.screenshot("home_with_image");
    // The whole-disk view lists the image as a disk.
    ui.eval("document.getElementById('whole_disk').click(); return 1");
    // In this view a disk image is named by its file, so the file name is looked for instead of
    // the volume label.
    EXPECT_TRUE(ui.wait_for(
        "return [...document.querySelectorAll('ul.whole .dl_name')].some((n) => n.textContent.includes('usb.img'))"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

namespace {

// A scan of a generated image from the home view to the result dialog.
TEST(ScanViewWithImage, ScansToTheResultDialog) {
    const std::string dir = ::testing::TempDir() + "scan-image-" + std::to_string(::getpid());
    const std::string image = dir + "/card.img";
    // One file of 3000 random bytes is copied in and then deleted, so the volume holds exactly one
    // deleted file, the count expected at the end. The steps are joined with && so that a failure
    // in any of them fails the assertion.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && mkfs.fat -C -F 16 -n CARD '" + image +
                           "' 16384 >/dev/null"
                           " && head -c 3000 /dev/urandom > '" +
                           dir + "/a.bin' && mcopy -i '" + image + "' '" + dir + "/a.bin' ::/ && mdel -i '" + image +
                           "' ::/a.bin")
                              .c_str()),
              0);
    ui_harness ui({"--image=" + image});
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
    // The row must exist before the click below: find would otherwise give undefined and the click
    // would throw.
    ASSERT_TRUE(
        ui.wait_for("return [...document.querySelectorAll('ul.parts li.dl_row')].some((r) => "
                    "r.querySelector('.dl_name').textContent.startsWith('CARD'))"));
    ui.eval(
        "[...document.querySelectorAll('ul.parts li.dl_row')].find((r) => "
        "r.querySelector('.dl_name').textContent.startsWith('CARD')).click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')"));
    ui.eval("document.getElementById('search').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !document.getElementById('scan').classList.contains('hide')"));
    // The quick-scan dialog opens when the deep scan begins; the finished one replaces it at the end.
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=\"SC_ASISD\"]')",
                            scan_timeout_ms));
    // The finished dialog reuses the id of the quick-scan one, so a count of 1 shows that the
    // earlier dialog was removed and not left underneath.
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#dlg_scan_result_tip').length"), "1");
    // The count is the single deleted file, compared as JSON text and therefore in quotes.
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_scan_result_tip .big').textContent"), "\"1\"");
    // With the scan over there is nothing left to pause, so the button is hidden.
    EXPECT_EQ(ui.eval("return document.getElementById('scan_pause').classList.contains('hide')"), "true");
    // A late progress report does not move the bar again.
    EXPECT_TRUE(ui.wait_for("return document.getElementById('scan_progress_bar').style.width === '0%'"));
    // Being in the page is not enough for the picture below: the layer must also have its shown
    // class.
    EXPECT_TRUE(ui.wait_for(
        "return document.querySelector('#dlg_scan_result_tip').closest('.dlg_layer').classList.contains('shown')"));
    shot(ui, "scan_finished");
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
