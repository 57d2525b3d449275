// The result view and the recovery dialog as a user meets them: a scan of a
// generated image, both trees, the file list with its sorts, filters,
// search, path bar and ticks, and recovery to a folder.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main/builders/result_builders.h"
#include "main/store/catalogue_views.h"
#include "main/store/catalogues.h"
#include "platform/base/utf_convert.h"
#include "platform/kit/app.h"
#include "tests/support/read_only_mount.h"
#include "tests/ui/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// The catalogues live for the process: each case starts from empty ones.
void fresh_catalogues() { reset_catalogues(); }

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A FAT16 image with deleted files of known sizes and kinds, made by the
// real tools; the originals stay in dir for comparison.
struct deleted_files_image {
    std::string dir;
    std::string image;

    explicit deleted_files_image(const std::string& label) {
        dir = ::testing::TempDir() + "result-" + label + "-" + std::to_string(::getpid());
        image = dir + "/card.img";
        const std::string d = "'" + dir + "'";
        const std::string img = "'" + image + "'";
        const std::string script = "set -e; rm -rf " + d + "; mkdir -p " + d + "/src/docs; cd " + d +
                                   "/src;"
                                   " head -c 3000 /dev/urandom > report.txt;"
                                   " head -c 70000 /dev/urandom > photo.jpg;"
                                   " head -c 600000 /dev/urandom > song.mp3;"
                                   " : > empty.txt;"
                                   " head -c 1500 /dev/urandom > notes.tmp;"
                                   " head -c 9000 /dev/urandom > docs/plan.doc;"
                                   " mkfs.fat -C -F 16 -n " +
                                   label + " " + img +
                                   " 16384 >/dev/null;"
                                   " mcopy -i " +
                                   img +
                                   " report.txt photo.jpg song.mp3 empty.txt notes.tmp ::/;"
                                   " mmd -i " +
                                   img + " ::/docs; mcopy -i " + img +
                                   " docs/plan.doc ::/docs/;"
                                   " mdel -i " +
                                   img +
                                   " ::/report.txt ::/photo.jpg ::/song.mp3 ::/empty.txt ::/notes.tmp ::/docs/plan.doc";
        if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) image.clear();
    }
    ~deleted_files_image() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

const char* list_names =
    "return [...document.querySelectorAll('#listview .dt_row .fl_name')].map((n) => n.textContent)";

// Clicks the tree row whose title starts with text, in the given tree.
std::string click_tree_row(const std::string& tree, const std::string& text) {
    return "const r = [...document.querySelectorAll('#" + tree +
           " .tree_row')].find((x) => "
           "x.querySelector('.tr_title').textContent.includes('" +
           text +
           "'));"
           "if (!r) return false; r.querySelector('.tr_title').click(); return true";
}

// The engines may give a deleted FAT entry its short name with the first
// letter lost, so names are compared from their second character on.
::testing::AssertionResult wait_names(ui_harness& ui, const std::string& condition) {
    return ui.wait_for(
        "const names = [...document.querySelectorAll('#listview .dt_row .fl_name')].map((n) => n.textContent);"
        "const same = (a, b) => !!a && a.length === b.length && a.slice(1) === b.slice(1);"
        "const has = (s) => names.some((n) => same(n, s));"
        "const at = (i, s) => same(names[i < 0 ? names.length + i : i], s);"
        "return " +
        condition);
}

// The list row whose name is like s (see wait_names).
std::string row_like(const std::string& s) {
    return "[...document.querySelectorAll('#listview .dt_row')].find((r) => { const n = "
           "r.querySelector('.fl_name').textContent;"
           " return n.length === '" +
           s + "'.length && n.slice(1) === '" + s + "'.slice(1); })";
}

TEST(ResultView, TreesListSortsFiltersSearchPathAndTicks) {
    fresh_catalogues();
    deleted_files_image img("BROWSE");
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "BROWSE"));

    // The folder tree: the root with its title, the state folders with counts.
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#dir_list .tree_row').length >= 7"));
    EXPECT_TRUE(
        ui.wait_for("const r = [...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
                    "x.querySelector('.tr_title').textContent.includes('已删除的文件'));"
                    "return !!r && Number(r.querySelector('.tr_count').textContent) === 6"))
        << ui.eval("return [...document.querySelectorAll('#dir_list .tree_row')].map((x) => x.textContent)");
    shot(ui, "result_folder_tree");

    // A state folder's files, and a subfolder row that opens on double click.
    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    EXPECT_TRUE(wait_names(ui, "has('report.txt') && has('docs') && has('song.mp3')")) << ui.eval(list_names);
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#pathselector .ps_node').length === 2"));
    EXPECT_EQ(ui.eval("return document.querySelector('#listview .dt_row.folder .fl_icon').getAttribute('src')"),
              "\"img/folder.png\"");
    EXPECT_EQ(ui.eval("return " + row_like("photo.jpg") + ".querySelector('.fl_icon').getAttribute('src')"),
              "\"ext:.jpg\"");

    // Sorting by size: the first click sends descending, the second ascending.
    ui.eval("document.querySelector('.dt_head .th[data-key=size]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "at(0, 'docs') && at(1, 'song.mp3')")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("const c = document.querySelector('.dt_head .th[data-key=size]').classList;"
                      "return c.contains('order') && c.contains('down') && !c.contains('up')"),
              "true");
    ui.eval("document.querySelector('.dt_head .th[data-key=size]').click(); return 1");
    // Folders come first, then files from the smallest.
    EXPECT_TRUE(wait_names(ui, "at(0, 'docs') && at(1, 'empty.txt') && at(-1, 'song.mp3')")) << ui.eval(list_names);
    ui.eval("document.querySelector('.dt_head .th[data-key=filename]').click(); return 1");
    // Descending by name at the first click.
    EXPECT_TRUE(wait_names(ui, "at(1, 'notes.tmp') && at(-1, 'report.txt')")) << ui.eval(list_names);
    shot(ui, "result_sorted");

    // Size filter: without the small files only the 600 000-byte one stays.
    ui.eval(
        "document.querySelector('#drop_size .component_droplist').dispatchEvent(new MouseEvent('mouseup', {bubbles: "
        "true})); return 1");
    EXPECT_EQ(ui.eval("return !document.getElementById('menu_filesize').classList.contains('hide')"), "true");
    shot(ui, "result_size_menu");
    ui.eval("document.querySelector('#menu_filesize input[data-idx=\"0\"]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "!has('report.txt') && has('song.mp3') && has('docs')")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return !document.querySelector('#drop_size .reset2').classList.contains('hide')"), "true");
    // Only the open-ended top range: nothing here is that big.
    ui.eval(
        "for (const i of [1, 2, 3]) document.querySelector(`#menu_filesize input[data-idx=\"${i}\"]`).click(); return "
        "1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'docs')")) << ui.eval(list_names);
    ui.eval("document.querySelector('#drop_size .reset2').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "has('report.txt') && has('empty.txt')")) << ui.eval(list_names);
    // A press elsewhere closes the menu.
    ui.eval(
        "document.getElementById('listview').dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); return 1");
    EXPECT_EQ(ui.eval("return document.getElementById('menu_filesize').classList.contains('hide')"), "true");

    // Advanced filter: empty and temporary files hidden, then shown again.
    ui.eval("document.querySelector('#menu_advfilter input[data-id=ignore_zero]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "!has('empty.txt') && has('notes.tmp')")) << ui.eval(list_names);
    ui.eval("document.querySelector('#menu_advfilter input[data-id=ignore_tmp]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "!has('notes.tmp') && has('report.txt')")) << ui.eval(list_names);
    ui.eval("document.querySelector('#drop_adv .reset2').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "has('notes.tmp') && has('empty.txt')")) << ui.eval(list_names);

    // Date filter: a custom range long ago hides every file, today shows them.
    ui.eval("document.querySelector('#menu_filedate input[data-idx=\"4\"]').click(); return 1");
    EXPECT_EQ(ui.eval("return !document.getElementById('custom_dates').classList.contains('hide')"), "true");
    ui.eval(
        "const a = document.getElementById('filter_ts'), b = document.getElementById('filter_te');"
        "a.value = '2001-01-01'; b.value = '2001-12-31'; b.dispatchEvent(new Event('change')); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'docs')")) << ui.eval(list_names);
    shot(ui, "result_date_filter");
    ui.eval("document.querySelector('#menu_filedate input[data-idx=\"0\"]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "has('report.txt') && names.length === 6")) << ui.eval(list_names);
    ui.eval("document.getElementById('btn_reset').click(); return 1");
    EXPECT_EQ(ui.eval("return document.getElementById('custom_dates').classList.contains('hide') && "
                      "document.querySelectorAll('.reset2:not(.hide)').length === 0"),
              "true");

    // The path bar: into docs, then back to the state folder by its node.
    ui.eval(row_like("docs") +
            ".querySelector('.fl_name').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'plan.doc')")) << ui.eval(list_names);
    EXPECT_EQ(
        ui.eval("return [...document.querySelectorAll('#pathselector .ps_name')].map((n) => n.textContent).slice(1)"),
        "[\"已删除的文件\",\"docs\"]");
    shot(ui, "result_path_bar");
    ui.eval("document.querySelectorAll('#pathselector .ps_node')[1].click(); return 1");
    EXPECT_TRUE(wait_names(ui, "has('report.txt')")) << ui.eval(list_names);
    ui.eval("document.querySelector('#pathselector .ps_back').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#pathselector .ps_node').length === 1"));
    EXPECT_TRUE(wait_names(ui, "names.some((n) => n.includes('已删除的文件'))")) << ui.eval(list_names);

    // Search: matches marked, the rest of the name plain text.
    ui.eval(
        "const i = document.getElementById('search_input'); i.value = 'po';"
        "i.dispatchEvent(new Event('input')); i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'report.txt')")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#listview .fl_name b.hl')].map((b) => b.textContent)"),
              "[\"po\"]");
    EXPECT_EQ(ui.eval("return !document.getElementById('ipt_reset').classList.contains('hide')"), "true");
    shot(ui, "result_search");
    ui.eval("document.getElementById('ipt_reset').click(); return 1");
    EXPECT_EQ(ui.eval("return document.getElementById('search_input').value"), "\"\"");

    // Ticks: a file, a folder in the tree, the header box.
    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    EXPECT_TRUE(wait_names(ui, "has('report.txt')"));
    ui.eval(row_like("report.txt") + ".querySelector('.fl_check').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '1'"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').textContent.includes('已选择')"));
    ui.eval("document.getElementById('file_sel').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'"));
    EXPECT_TRUE(ui.wait_for("return [...document.querySelectorAll('#listview .fl_check')].every((c) => c.checked)"));
    ui.eval("document.getElementById('file_sel').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '0'"));
    EXPECT_EQ(ui.eval("return document.getElementById('sel_count').textContent"), "\"\"");
    ui.eval(
        "[...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
        "x.querySelector('.tr_title').textContent.includes('已删除的文件'))"
        ".querySelector('.tr_check').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'"));
    shot(ui, "result_ticked");

    // The category tree: pictures and documents with their counts.
    ui.eval("document.getElementById('type_type').click(); return 1");
    EXPECT_TRUE(
        ui.wait_for("return !document.getElementById('type_list').classList.contains('hide') && "
                    "document.getElementById('dir_list').classList.contains('hide')"));
    EXPECT_TRUE(
        ui.wait_for("const r = [...document.querySelectorAll('#type_list .tree_row')].find((x) => "
                    "x.querySelector('.tr_title').textContent === '图片');"
                    "return !!r && r.querySelector('.tr_count').textContent === '1'"))
        << ui.eval("return [...document.querySelectorAll('#type_list .tree_row')].map((x) => x.textContent)");
    ASSERT_EQ(ui.eval(click_tree_row("type_list", "图片")), "true");
    // Pictures are filed by their extension.
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && names[0] === 'jpg'")) << ui.eval(list_names);
    ui.eval(row_like("jpg") +
            ".querySelector('.fl_name').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'photo.jpg')")) << ui.eval(list_names);
    // Ticks are shared: the ticked picture shows ticked here.
    EXPECT_TRUE(ui.wait_for("return document.querySelector('#listview .fl_check').checked === true"));
    shot(ui, "result_category_tree");
    ui.eval("document.getElementById('type_path').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !document.getElementById('dir_list').classList.contains('hide')"));
}

// A key pressed on the keyboard, through the window as GTK hands it over.
void press_key(ui_harness& ui, guint keyval) {
    GtkWidget* view = GTK_WIDGET(ui.window().web_view());
    gtk_widget_grab_focus(view);
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    guint16 code = 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
        code = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = code;
        gdk_event_set_device(event, keyboard);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// A double click whose first click redraws the rows: the second press lands
// on a new element, and the engine's dblclick on the element that is gone.
std::string double_click_across_redraw(const std::string& row, const std::string& part) {
    return "const fire = (t, type, detail) => t.dispatchEvent(new MouseEvent(type, {bubbles: true, button: 0, "
           "detail}));"
           "const first = " +
           row + ".querySelector('" + part +
           "');"
           "fire(first, 'mousedown', 1); fire(first, 'mouseup', 1); fire(first, 'click', 1);"
           "const t0 = Date.now(); while (first.isConnected && Date.now() - t0 < 60000)"
           "  await new Promise((r) => setTimeout(r, 10));"
           "if (first.isConnected) return 'not redrawn';"
           "const second = " +
           row + ".querySelector('" + part +
           "');"
           "fire(second, 'mousedown', 2); fire(second, 'mouseup', 2); fire(second, 'click', 2);"
           "fire(first, 'dblclick', 2); return 'ok'";
}

// The words, counts and ticks of the result view agree with what is shown:
// a message takes Enter itself, the preview's ticks are the list's, the
// info fields follow the highlighted row through a sort, a redrawn row
// still opens on double click, and an empty search or filter says so.
TEST(ResultView, WordsCountsAndTicksAgreeWithTheList) {
    fresh_catalogues();
    deleted_files_image img("AGREE");
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "AGREE"));
    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    ASSERT_TRUE(wait_names(ui, "has('report.txt') && has('docs')")) << ui.eval(list_names);

    // Nothing ticked: the message has the focus, Enter closes it and the
    // button behind is not pressed again.
    ui.eval("document.getElementById('rec_all').focus(); document.getElementById('rec_all').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.getElementById('dlg_recall')"));
    EXPECT_EQ(ui.eval("return document.getElementById('dlg_recall').contains(document.activeElement)"), "true");
    press_key(ui, GDK_KEY_Return);
    EXPECT_TRUE(ui.wait_for("return !document.getElementById('dlg_recall')"));
    ui.flush_page_calls();
    EXPECT_EQ(ui.eval("return document.querySelectorAll('.dlg_layer').length"), "0");

    // The preview's ticks are the list's: a file ticked in the list comes
    // ticked, a tick in the preview reaches the list, and another folder
    // starts from its own files.
    const std::string preview_label = "return document.querySelector('.prev_selall .sel_label').textContent";
    ui.eval(row_like("report.txt") + ".querySelector('.fl_check').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '1'"));
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length >= 5"));
    EXPECT_EQ(ui.eval(preview_label), "\"全选(1/5)\"");
    const auto preview_box = [](const std::string& name) {
        return "[...document.querySelectorAll('#preview_list_wrapper .pl_row')].find((r) => { const n = "
               "r.querySelector('.pl_name').textContent; return n.length === '" +
               name + "'.length && n.slice(1) === '" + name + "'.slice(1); }).querySelector('.pl_check')";
    };
    EXPECT_EQ(ui.eval("return " + preview_box("report.txt") + ".checked"), "true");
    ui.eval(preview_box("photo.jpg") + ".click(); return 1");
    EXPECT_EQ(ui.eval(preview_label), "\"全选(2/5)\"");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '2'"));
    EXPECT_TRUE(ui.wait_for("return " + row_like("photo.jpg") + ".querySelector('.fl_check').checked"));
    ui.eval("document.querySelector('#dlg_prev_rec button.ok').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('dlg_prev_rec')"));

    // Sorting moves the files under the highlight: the info fields never
    // describe another file than the highlighted row.
    const char* info_agrees =
        "const cur = document.querySelector('#listview .dt_row.current');"
        "const info = document.getElementById('fi_name').textContent;"
        "return cur ? cur.querySelector('.fl_name').textContent === info : info === ''";
    ui.eval(row_like("song.mp3") + ".querySelector('.fl_name').click(); return 1");
    ASSERT_TRUE(
        ui.wait_for("return !!document.querySelector('#listview .dt_row.current') && "
                    "document.getElementById('fi_name').textContent !== ''"));
    EXPECT_EQ(ui.eval(info_agrees), "true");
    for (const char* column : {"size", "filename", "size"}) {
        ui.eval(std::string("document.querySelector('.dt_head .th[data-key=") + column + "]').click(); return 1");
        ui.flush_page_calls();
        EXPECT_TRUE(ui.wait_for(info_agrees))
            << column << ": " << ui.eval("return document.getElementById('fi_name').textContent");
    }

    // A folder row answers a double click whose first click redrew it.
    ASSERT_EQ(ui.eval(double_click_across_redraw(row_like("docs"), ".fl_name")), "\"ok\"");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'plan.doc')")) << ui.eval(list_names);

    // In docs: a size filter that leaves nothing says so; so does a search
    // that finds nothing; a list with rows does not.
    const char* empty_word =
        "const e = document.getElementById('list_empty');"
        "return !e.classList.contains('hide') && e.textContent === '没有符合条件的文件' && "
        "document.querySelectorAll('#listview .dt_row').length === 0";
    const char* no_word = "return document.getElementById('list_empty').classList.contains('hide')";
    EXPECT_EQ(ui.eval(no_word), "true");
    ui.eval(
        "for (const i of [0, 1, 2, 3]) document.querySelector(`#menu_filesize input[data-idx=\"${i}\"]`).click();"
        "return 1");
    EXPECT_TRUE(ui.wait_for(empty_word)) << ui.eval(list_names);
    shot(ui, "result_filter_empty");
    ui.eval("document.querySelector('#drop_size .reset2').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "at(0, 'plan.doc')")) << ui.eval(list_names);
    EXPECT_TRUE(ui.wait_for(no_word));
    ui.eval(
        "const i = document.getElementById('search_input'); i.value = 'zzqq';"
        "i.dispatchEvent(new Event('input')); i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 1");
    EXPECT_TRUE(ui.wait_for(empty_word)) << ui.eval(list_names);
    ui.eval("document.getElementById('ipt_reset').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "at(0, 'plan.doc')")) << ui.eval(list_names);
    EXPECT_TRUE(ui.wait_for(no_word));

    // docs' preview: only its own file, not the ticks of the folder above.
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length === 1"));
    EXPECT_EQ(ui.eval(preview_label), "\"全选(0/1)\"");
    ui.eval("document.getElementById('prev_selcount').click(); return 1");
    EXPECT_EQ(ui.eval(preview_label), "\"全选(1/1)\"");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '3'"));
    ui.eval("document.querySelector('#dlg_prev_rec button.ok').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('dlg_prev_rec')"));

    // So does a tree node: it opens or closes.
    const std::string deleted_node =
        "[...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
        "x.querySelector('.tr_title').textContent.includes('已删除的文件'))";
    const std::string arrow = "return " + deleted_node + ".querySelector('.tr_arrow').className";
    const std::string before = ui.eval(arrow);
    ASSERT_TRUE(before.find("open") != std::string::npos || before.find("closed") != std::string::npos) << before;
    ASSERT_EQ(ui.eval(double_click_across_redraw(deleted_node, ".tr_title")), "\"ok\"");
    EXPECT_TRUE(ui.wait_for(arrow + " !== " + before)) << before;
}

// A folder's box says whether all, some or none of the files below it are
// ticked, in the folder tree, in the list's folder rows and in the category
// tree, whichever way the files were ticked: in the list, in the preview,
// by the header's box or by a folder's own box.
TEST(ResultView, FolderBoxesShowAllSomeOrNoneOfTheirFilesTicked) {
    fresh_catalogues();
    deleted_files_image img("BOXES");
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "BOXES"));
    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    ASSERT_TRUE(wait_names(ui, "names.length === 6 && has('docs')")) << ui.eval(list_names);

    // "all", "some" or "none" for the deleted folder's tree row and the docs
    // row of the list as shown, and for the pictures row of the hidden
    // category tree as the program gives it to the page.
    ui.eval(R"JS(
      const box = (b) => (!b ? 'gone' : b.indeterminate ? 'some' : b.checked ? 'all' : 'none');
      window.boxes = async () => {
        const f = Window.this.frame;
        let pictures = 'gone';
        for (let i = 0, n = await f.class_tree_size(); i < n; i += 1) {
          const r = await f.class_tree_at(i);
          if (r && String(r.name).includes('图片')) pictures = r.partial ? 'some' : r.checked ? 'all' : 'none';
        }
        const deleted = [...document.querySelectorAll('#dir_list .tree_row')]
          .find((r) => r.querySelector('.tr_title').textContent.includes('已删除的文件'));
        return [box(deleted?.querySelector('.tr_check')),
          box(document.querySelector('#listview .dt_row.folder .fl_check')), pictures].join(' ');
      };
      return 1;
    )JS");
    const auto boxes_are = [&ui](const std::string& want) {
        return ui.wait_for("return (await boxes()) === '" + want + "'")
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "want " << want << ", shown " << ui.eval("return await boxes()");
    };
    EXPECT_TRUE(boxes_are("none none none"));

    // One file in the list: its folder is partly ticked, docs is not.
    ui.eval(row_like("photo.jpg") + ".querySelector('.fl_check').click(); return 1");
    EXPECT_TRUE(boxes_are("some none all"));
    // The docs row ticks its one file.
    ui.eval("document.querySelector('#listview .dt_row.folder .fl_check').click(); return 1");
    EXPECT_TRUE(boxes_are("some all all"));
    shot(ui, "result_folder_partly_ticked");

    // The preview's "all" ticks the rest: every file of the folder is ticked.
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length >= 5"));
    ui.eval("document.getElementById('prev_selcount').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'"));
    EXPECT_TRUE(boxes_are("all all all"));
    shot(ui, "result_folder_all_ticked");
    // One file unticked in the preview: some again.
    ui.eval(
        "[...document.querySelectorAll('#preview_list_wrapper .pl_row')].find((r) => "
        "r.querySelector('.pl_name').textContent.endsWith('port.txt')).querySelector('.pl_check').click(); return 1");
    EXPECT_TRUE(boxes_are("some all all"));
    ui.eval("document.querySelector('#dlg_prev_rec button.ok').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('dlg_prev_rec')"));

    // The header's box ticks the shown folder whole, and clears it.
    ui.eval(
        "document.getElementById('file_sel').checked = false; document.getElementById('file_sel').click(); return 1");
    EXPECT_TRUE(boxes_are("all all all"));
    ui.eval("document.getElementById('file_sel').click(); return 1");
    EXPECT_TRUE(boxes_are("none none none"));

    // The folder's own box ticks everything below it; a file unticked in the
    // list makes it partly ticked, and the folder's box then ticks it whole.
    const std::string deleted_box =
        "[...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
        "x.querySelector('.tr_title').textContent.includes('已删除的文件')).querySelector('.tr_check')";
    ui.eval(deleted_box + ".click(); return 1");
    EXPECT_TRUE(boxes_are("all all all"));
    EXPECT_TRUE(ui.wait_for("return [...document.querySelectorAll('#listview .fl_check')].every((c) => c.checked)"));
    ui.eval(row_like("photo.jpg") + ".querySelector('.fl_check').click(); return 1");
    EXPECT_TRUE(boxes_are("some all none"));
    ui.eval(deleted_box + ".click(); return 1");
    EXPECT_TRUE(boxes_are("all all all"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'"));
}

// What a new user meets after a scan: the status line agrees with the
// results, Reset shows the folder again after a search, and Space ticks the
// row the keys moved to.
TEST(ResultView, StatusTotalsResetAfterASearchAndSpaceTicks) {
    fresh_catalogues();
    deleted_files_image img("SWEEP");
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "SWEEP"));
    EXPECT_EQ(ui.eval("return document.getElementById('scan_files_sum').textContent"),
              ui.eval("return String(await Window.this.frame.delete_file_count())"));

    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    EXPECT_TRUE(wait_names(ui, "names.length === 6 && has('report.txt')")) << ui.eval(list_names);
    ui.eval(
        "const i = document.getElementById('search_input'); i.value = 'po';"
        "i.dispatchEvent(new Event('input')); i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && at(0, 'report.txt')")) << ui.eval(list_names);
    ui.eval("document.getElementById('btn_reset').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 6 && has('song.mp3')")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return document.getElementById('search_input').value"), "\"\"");

    // Down from the list's top makes the first row current; Space ticks it, and again unticks.
    ui.eval(
        "const l = document.getElementById('listview'); l.focus();"
        "l.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})); return 1");
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#listview .dt_row.current')"));
    const std::string space =
        "document.getElementById('listview').dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true})); "
        "return 1";
    ui.eval(space);
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '1'"));
    EXPECT_TRUE(ui.wait_for("return document.querySelector('#listview .dt_row.current .fl_check').checked"));
    ui.eval(space);
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '0'"));
    // The same in the folder tree.
    ui.eval(
        "const t = document.getElementById('dir_list'); t.focus();"
        "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Home', bubbles: true})); return 1");
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dir_list .tree_row.current')"));
    ui.eval(
        "document.getElementById('dir_list').dispatchEvent(new KeyboardEvent('keydown', {key: ' ', bubbles: true})); "
        "return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'"));
}

// After a return home the next scan's results are bound and shown afresh.
TEST(ResultView, ASecondScanAfterReturningHomeShowsItsOwnResults) {
    fresh_catalogues();
    deleted_files_image img("AGAIN");
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "AGAIN"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#pathselector .ps_node').length === 1"));
        EXPECT_TRUE(wait_names(ui, "names.some((n) => n.includes('已删除的文件'))")) << ui.eval(list_names);
        ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
        EXPECT_TRUE(wait_names(ui, "names.length === 6 && has('report.txt')")) << ui.eval(list_names);
        EXPECT_EQ(ui.eval("return document.getElementById('sel_count').dataset.count"), "\"0\"");
        ui.eval(row_like("report.txt") + ".querySelector('.fl_check').click(); return 1");
        EXPECT_TRUE(ui.wait_for("return document.getElementById('sel_count').dataset.count === '1'"));
        if (round == 1) break;
        ui.eval("document.getElementById('back').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_return_confirm')"));
        ui.eval("document.querySelector('#dlg_return_confirm .dlg_footer button').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('home').classList.contains('hide')"));
        EXPECT_EQ(ui.eval("return document.querySelectorAll('#listview .dt_row').length"), "0");
        ASSERT_TRUE(scan_to_results(ui, "AGAIN", false));
    }
}

// The dialog against a stand-in for the copy that sends the documented
// events; the ticks are real catalogue ticks of seeded records.
class RecoveryDialog : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_catalogues();
        ASSERT_TRUE(ui.open_start_page());
        ASSERT_TRUE(ui.wait_for("return document.body.dataset.disks === '1'"));
        ASSERT_EQ(ui.eval("await Window.this.frame.load_default_tree('Seeded', 'img/scan/disk.png'); return 1"), "1");
        for (int i = 0; i < 3; ++i) {
            file_node r;
            r.disk = 900;
            r.part = 0;
            r.name = base::text_to_utf16("f" + std::to_string(i) + ".bin");
            r.path = u"//2. " + base::text_to_utf16("已删除的文件") + u"/";
            r.raw_path = u"/" + r.name;
            r.date = "2024-01-02 03:04:05";
            r.size = 1000 * (i + 1);
            r.ext = u"bin";
            r.type = u"BIN";
            r.from = 1;
            add_found_record(r);
        }
        // The scan view of a partition scan of drive Q: mounted at /mnt/q-test.
        ASSERT_EQ(ui.eval(R"JS(
          const { state } = await import('./js/state.js');
          const home = await import('./js/home.js');
          home.diskList().build([], [
            { index: 0, disk_index: 900, part_index: 0, drive: 'Q:', mount_point: '/mnt/q-test', name: 'Q', type: 3 },
            { index: 1, disk_index: 900, part_index: 1, drive: 'R:', mount_point: '/mnt/r-test', name: 'R', type: 3 }]);
          state.scan_kind = 'partition';
          state.select_index = 0;
          state.select_disk = home.diskList().disks.all_disk[0];
          const { recoveryHooks } = await import('./js/recovery.js');
          window.calls = { open: [], abort: 0 };
          recoveryHooks.chooseFolder = async () => window.nextFolder;
          recoveryHooks.openFolder = async (t) => { window.calls.open.push(t); return true; };
          // The stand-in answers like the program and plays window.script.
          recoveryHooks.recover = async (folder, keys, cb) => {
            window.calls.recover = { folder, keys };
            window.emit = (ev) => cb(JSON.stringify(ev));
            setTimeout(() => (window.script || []).forEach((ev) => window.emit(ev)), 0);
            return { ok: true, value: '{"code":200,"msg":"start recovering"}' };
          };
          await Window.this.frame.dir_tree_check_all(1);
          return 1;
        )JS"),
                  "1");
    }
    void open_dialog(const std::string& folder) {
        ui.eval("window.nextFolder = '" + folder + "'; (await import('./js/recovery.js')).recoverTicked(); return 1");
        ASSERT_TRUE(ui.wait_for("return !!document.getElementById('dlg_ready_rec')"));
        ui.eval("document.getElementById('sel_dir').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return document.getElementById('save_path').value === '" + folder + "'"));
    }
    std::string ticks() { return ui.eval("return (await Window.this.frame.get_check_files()).data.length"); }
    ui_harness ui;
};

const char* three_done = R"JS(
  window.script = [1, 2, 3].flatMap((i) => [
    { code: 100, action: 'start', msg: '', name: `f${i - 1}.bin`, file_name: `/out/f${i - 1}.bin`, block_size: 0, total: i * 1000 },
    { code: 200, action: 'done', msg: 'file dumped', name: `f${i - 1}.bin`, total: i * 1000, recv_total: i * 1000 }]);
  window.script.push({ code: 102, action: 'finish', msg: '' });
  return 1;
)JS";

TEST_F(RecoveryDialog, AllDoneShowsSuccessAndClearsTicks) {
    ASSERT_EQ(ticks(), "3");
    ui.eval(three_done);
    open_dialog("/tmp/restomel-out");
    EXPECT_EQ(ui.eval("return document.getElementById('start_btn').classList.contains('button-disable')"), "false");
    shot(ui, "recovery_choose");
    ui.eval("window.held = window.script; window.script = []; document.getElementById('start_btn').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!window.emit"));
    // Progress follows the events: the first file done, half of the second read.
    ui.eval(
        "window.emit(window.held[0]); window.emit(window.held[1]);"
        "window.emit({ code: 101, action: 'read', msg: '', name: '', block_size: 1000, total: 2000, recv_total: 1000 "
        "}); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('rec_prebar').style.width.startsWith('33.3')"))
        << ui.eval("return document.getElementById('rec_prebar').style.width");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_fno').textContent.endsWith('1/3')"), "true");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_fn').textContent"), "\"f0.bin\"");
    EXPECT_EQ(ui.eval("return document.getElementById('dlg_ready_rec').dataset.result"), "undefined");
    shot(ui, "recovery_progress");
    ui.eval("window.held.slice(2).forEach((ev) => window.emit(ev)); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('dlg_ready_rec').dataset.result === 'done'"));
    EXPECT_EQ(ui.eval("return window.calls.recover.folder"), "\"/tmp/restomel-out\"");
    EXPECT_EQ(ui.eval("return document.getElementById('fc_total').textContent"), "\"3\"");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_fno').textContent.endsWith('3/3')"), "true");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_prebar').style.width"), "\"100%\"");
    EXPECT_EQ(ticks(), "0");
    shot(ui, "recovery_done");
    // Browse opens the recovery folder below the output folder.
    ui.eval("document.getElementById('rec_browse').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return window.calls.open.length === 1"));
    EXPECT_EQ(ui.eval("return window.calls.open[0]"), "\"/tmp/restomel-out/Tavrin数据恢复的文件/\"");
    EXPECT_EQ(ui.eval("return !!document.getElementById('dlg_ready_rec')"), "true");
}

// Ticked in the category tree and all recovered: neither tree keeps a tick.
TEST_F(RecoveryDialog, AllDoneClearsTheCategoryTreesTicksToo) {
    ASSERT_EQ(ui.eval("const f = Window.this.frame; await f.dir_tree_check_all(0);"
                      "return await f.class_tree_check(await f.class_tree_root(), 1)"),
              "3");
    const char* ticked_rows = R"JS(
      const f = Window.this.frame;
      const rows = [];
      for (const [size, at] of [['dir_tree_size', 'dir_tree_at'], ['class_tree_size', 'class_tree_at']])
        for (let i = 0, n = await f[size](); i < n; i += 1) { const r = await f[at](i); if (r && r.checked) rows.push(r.name); }
      return rows.length;
    )JS";
    ASSERT_NE(ui.eval(ticked_rows), "0");
    ui.eval(three_done);
    open_dialog("/tmp/restomel-out");
    ui.eval("document.getElementById('start_btn').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('dlg_ready_rec').dataset.result === 'done'"));
    EXPECT_EQ(ticks(), "0");
    EXPECT_EQ(ui.eval(ticked_rows), "0");
}

TEST_F(RecoveryDialog, FailuresAreListedAndKeepTheirTicks) {
    ui.eval(R"JS(
      window.script = [
        { code: 100, action: 'start', msg: '', name: 'f0.bin', total: 1000 },
        { code: 200, action: 'done', msg: 'file dumped', name: 'f0.bin', total: 1000, recv_total: 1000 },
        { code: 100, action: 'start', msg: '', name: '<img src=x onerror="window.pwned=1">', total: 2000 },
        { code: 403, action: 'error', msg: 'open file error', name: '<img src=x onerror="window.pwned=1">', total: 2000 },
        { code: 100, action: 'start', msg: '', name: 'f2.bin', total: 3000 },
        { code: 200, action: 'done', msg: 'file dumped', name: 'f2.bin', total: 3000, recv_total: 3000 },
        { code: 102, action: 'finish', msg: '' }];
      return 1;
    )JS");
    open_dialog("/tmp/restomel-out");
    ui.eval("document.getElementById('start_btn').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('dlg_ready_rec').dataset.result === 'failed'"));
    EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#rec_failures li')].map((l) => l.textContent)"),
              "[\"<img src=x onerror=\\\"window.pwned=1\\\">open file error\"]");
    EXPECT_EQ(ui.eval("return window.pwned === undefined && !document.querySelector('#dlg_ready_rec img[src=x]')"),
              "true");
    // Only the failed file stays ticked.
    EXPECT_EQ(ui.eval("const t = await Window.this.frame.get_check_files(); return t.data.length"), "1");
    EXPECT_EQ(ui.eval("return document.getElementById('sel_count').dataset.count"), "\"1\"");
    shot(ui, "recovery_failed");
}

TEST_F(RecoveryDialog, NoSpaceEndsTheRunWithoutAFinish) {
    ui.eval(R"JS(
      window.script = [
        { code: 100, action: 'start', msg: '', name: 'f0.bin', total: 1000 },
        { code: 402, action: 'error', msg: 'no space left', name: 'f0.bin', total: 1000 }];
      return 1;
    )JS");
    open_dialog("/tmp/restomel-out");
    ui.eval("document.getElementById('start_btn').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('dlg_ready_rec').dataset.result === 'failed'"));
    EXPECT_EQ(ui.eval("return document.getElementById('rec_tips').classList.contains('space_left')"), "true");
    EXPECT_EQ(ticks(), "3");
    EXPECT_EQ(ui.eval("return (await import('./js/recovery.js')).recoveryRunning()"), "false");
}

TEST_F(RecoveryDialog, ARefusedStartIsReportedNotSuccess) {
    ui.eval(R"JS(
      const { recoveryHooks } = await import('./js/recovery.js');
      recoveryHooks.recover = async () => ({ ok: false, error: 'not available' });
      return 1;
    )JS");
    open_dialog("/tmp/restomel-out");
    ui.eval("document.getElementById('start_btn').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('dlg_ready_rec').dataset.result === 'failed'"));
    EXPECT_EQ(ui.eval("return document.querySelector('#rec_failures .fail_msg').textContent"), "\"not available\"");
    EXPECT_EQ(ticks(), "3");
}

TEST_F(RecoveryDialog, OutputOnTheScannedPartitionIsRefused) {
    for (const char* folder : {"/mnt/q-test/saved", "Q:/saved", "/mnt/q-test"}) {
        SCOPED_TRACE(folder);
        open_dialog(folder);
        EXPECT_EQ(ui.eval("return document.getElementById('start_btn').classList.contains('button-disable')"), "true");
        EXPECT_EQ(ui.eval("return document.getElementById('warn_text').textContent"),
                  "\"禁止恢复到原磁盘，请选择其他路径\"");
        ui.eval("document.getElementById('start_btn').click(); return 1");
        EXPECT_EQ(ui.eval("return window.calls.recover === undefined"), "true");
        shot(ui, "recovery_refused");
        ui.eval("document.querySelector('#dlg_ready_rec .dlg_footer button[data-key=cancel]').click(); return 1");
        ASSERT_TRUE(ui.wait_for("return !document.getElementById('dlg_ready_rec')"));
    }
    // The other partition of the same disk takes the files.
    open_dialog("/mnt/r-test/saved");
    EXPECT_EQ(ui.eval("return document.getElementById('start_btn').classList.contains('button-disable')"), "false");
}

TEST_F(RecoveryDialog, NoTicksNoDialog) {
    ui.eval(
        "await Window.this.frame.dir_tree_check_all(0); (await import('./js/recovery.js')).recoverTicked(); return 1");
    EXPECT_TRUE(ui.wait_for("return !!document.getElementById('dlg_recall')"));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_recall .msg_text').textContent"), "\"请选择要恢复的文件\"");
    EXPECT_EQ(ui.eval("return !document.getElementById('dlg_ready_rec')"), "true");
}

// Leaving while a file is copied waits for the program to end the run.
TEST_F(RecoveryDialog, LeavingWaitsForTheCurrentFile) {
    ui.eval("window.script = [{ code: 100, action: 'start', msg: '', name: 'f0.bin', total: 1000 }]; return 1");
    open_dialog("/tmp/restomel-out");
    ui.eval("document.getElementById('start_btn').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('rec_fn').textContent === 'f0.bin'"));
    // The page polls for the end of the run; counting its polls lets several pass.
    ui.eval(R"JS(
      const { finishRecoveryBeforeExit } = await import('./js/recovery.js');
      const plain = window.setInterval;
      window.left = false;
      window.polls = 0;
      window.setInterval = (fn, ms) => plain(() => { fn(); window.polls += 1; }, ms);
      try {
        finishRecoveryBeforeExit().then(() => { window.left = true; });
      } finally {
        window.setInterval = plain;
      }
      return 1;
    )JS");
    EXPECT_TRUE(ui.wait_for("return !!document.getElementById('dlg_wfrec')"));
    EXPECT_EQ(ui.main_frame().abort_recovery.load(), true);
    EXPECT_TRUE(ui.wait_for("return window.polls >= 3"));
    EXPECT_EQ(ui.eval("return window.left"), "false");
    shot(ui, "recovery_exit_wait");
    // The program finishes the file and ends the run.
    ui.eval(
        "window.emit({ code: 200, action: 'done', msg: 'file dumped', name: 'f0.bin', total: 1000, recv_total: 1000 });"
        "window.emit({ code: 102, action: 'finish', msg: '' }); return 1");
    EXPECT_TRUE(ui.wait_for("return window.left === true && !document.getElementById('dlg_wfrec')"));
}

TEST(RecoveryRules, ForbiddenFoldersAndBrowseTarget) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    const std::string result = ui.eval(R"JS(
      const r = await import('./js/recovery.js');
      const u = await import('./js/util.js');
      const parts = [
        { drive: 'C:', disk_index: 0, mount_point: '/' },
        { drive: 'D:', disk_index: 0, mount_point: '/media/d' },
        { drive: 'E:', disk_index: 1, mount_point: '/media/e' },
        { drive: 'F:', disk_index: 1, mount_point: '' }];
      const onDisk1 = async (p, d) => d === 1 && p.startsWith('/srv/disk1');
      const ctx = (kind, index, selection) => ({ kind, index, selection, parts });
      const rows = [
        ['', ctx('partition', 0, parts[1]), true],
        ['/media/d/out', ctx('partition', 1, parts[1]), true],
        ['D:\\out', ctx('partition', 1, parts[1]), true],
        ['d:/out', ctx('partition', 1, parts[1]), true],
        ['/media/dx/out', ctx('partition', 1, parts[1]), false],
        ['/media/e/out', ctx('partition', 1, parts[1]), false],
        // A volume mounted inside the scanned one is another partition.
        ['/media/d/out', ctx('partition', 0, parts[0]), false],
        ['/home/me/out', ctx('partition', 0, parts[0]), true],
        // The Recycle Bins: every lettered partition is being read.
        ['/media/e/out', ctx('partition', 256, { index: 256, disk_index: 0, part_index: 256 }), true],
        ['F:/out', ctx('partition', 256, { index: 256, disk_index: 0, part_index: 256 }), true],
        ['/media/d/out', ctx('partition', 256, { index: 256, disk_index: 0, part_index: 256 }), true],
        // A whole disk: its partitions, and whatever the program says lies on it.
        ['/media/e/x', ctx('disk', 1, { index: 1, disk_index: 1 }), true],
        ['F:\\x', ctx('disk', 1, { index: 1, disk_index: 1 }), true],
        ['/srv/disk1/x', ctx('disk', 1, { index: 1, disk_index: 1 }), true],
        ['/media/d/x', ctx('disk', 1, { index: 1, disk_index: 1 }), false],
      ];
      const bad = [];
      for (const [p, c, want] of rows) {
        const got = await r.outputForbidden(p, c, onDisk1);
        if (got !== want) bad.push(`${p} ${c.kind} ${c.index}: ${got}`);
      }
      const checks = [
        [r.browseTarget('D:\\'), 'D:\\Tavrin数据恢复的文件\\'],
        [r.browseTarget('D:\\out'), 'D:\\out\\Tavrin数据恢复的文件\\'],
        [r.browseTarget('/tmp/out'), '/tmp/out/Tavrin数据恢复的文件/'],
        [r.browseTarget('/'), '/Tavrin数据恢复的文件/'],
        [u.iconExt('tar.gz'), 'gz'], [u.iconExt('abcdef'), 'unknown_ext'], [u.iconExt('abcde'), 'abcde'],
        [u.iconExt(''), 'unknown_file'],
        [JSON.stringify(u.sizeRanges([true, false, false, false, true])), '[[0,524288],[1073741824,-1]]'],
        [JSON.stringify(u.sizeRanges([false, false, false, false, false])), '[]'],
        [u.dateRange(3, new Date(2024, 1, 29, 15, 0, 0)).join('|'), '2023-03-01 00:00:00|2024-03-01 00:00:00'],
        [u.dateRange(0, new Date(2024, 11, 31, 23, 59, 0)).join('|'), '2024-12-31 00:00:00|2025-01-01 00:00:00'],
        [u.dateRange(1, new Date(2024, 0, 3)).join('|'), '2023-12-27 00:00:00|2024-01-04 00:00:00'],
        [u.dateRange(2, new Date(2024, 2, 31)).join('|'), '2024-03-02 00:00:00|2024-04-01 00:00:00'],
        [u.dayText('2024-05-01'), '2024-05-01 00:00:00'], [u.dayText('x'), ''],
        [JSON.stringify(u.highlightPieces('a&lt;b<b style="color: red; background-color: yellow">c&amp;</b>d&#39;')),
         '[["a<b",false],["c&",true],["d\'",false]]'],
        [JSON.stringify(u.highlightPieces('<img src=x>')), '[["<img src=x>",false]]'],
        [String(u.mb(1.6 * 1024 * 1024)), '2'],
      ];
      for (const [got, want] of checks) if (got !== want) bad.push(`${got} != ${want}`);
      return bad;
    )JS");
    EXPECT_EQ(result, "[]");
}

// Sizes above any fixed cap, hostile names, and the top size range left open,
// through the real catalogue natives.
// The quick-scan tip comes while the deep scan goes on: Pause and Stop stay
// reachable under it; the end-of-scan dialog covers the page as dialogs do.
TEST(ResultViewSeeded, TheQuickScanTipLeavesPauseAndStopReachable) {
    fresh_catalogues();
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(show_seeded_scan_view(ui));
    const char* reachable = R"JS(
      return ['scan_pause', 'scan_stop'].map((id) => {
        const b = document.getElementById(id), r = b.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && b.contains(hit);
      });
    )JS";
    // The view is laid out a moment after it shows; on a busy machine later.
    EXPECT_TRUE(ui.wait_for(std::string("return JSON.stringify((() => {") + reachable + "})()) === '[true,true]'"));
    ui.eval("(await import('./js/scan.js')).showScanTips('quick', true, 12, '3.00 KB'); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=SC_QSTTT]')"));
    shot(ui, "quick_scan_tip");
    EXPECT_EQ(ui.eval(reachable), "[true,true]");
    ui.eval("(await import('./js/scan.js')).showScanTips('done', true, 12, '3.00 KB'); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_scan_result_tip [data-lid=SC_ASISD]')"));
    EXPECT_EQ(ui.eval(reachable), "[false,false]");
    ui.eval("(await import('./js/scan.js')).closeScanTips(); return 1");
    EXPECT_EQ(ui.eval(reachable), "[true,true]");
}

TEST(ResultViewSeeded, HugeFilesAndHostileNames) {
    fresh_catalogues();
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_EQ(ui.eval("await Window.this.frame.load_default_tree('<b>Seeded</b>', 'img/scan/disk.png'); return 1"),
              "1");
    const std::u16string folder = u"//2. " + base::text_to_utf16("已删除的文件") + u"/";
    const struct {
        const char* name;
        uint64_t size;
    } rows[] = {{"<img src=x onerror=\"window.pwned=1\">.txt", 10},
                {"two_tib.img", 2ull << 40},
                {"huge.vhd", 1ull << 62},
                {"a&amp;b.txt", 600000}};
    for (const auto& row : rows) {
        file_node r;
        r.disk = 900;
        r.name = base::text_to_utf16(row.name);
        r.path = folder;
        r.raw_path = u"/x/" + r.name;
        r.date = "2024-01-02 03:04:05";
        r.size = row.size;
        r.ext = u"txt";
        r.type = u"<i>T</i>";
        r.from = 1;
        add_found_record(r);
    }
    ASSERT_TRUE(show_seeded_scan_view(ui));
    ASSERT_TRUE(
        ui.wait_for("return [...document.querySelectorAll('#dir_list .tr_title')].some((t) => "
                    "t.textContent.includes('已删除的文件'))"));
    EXPECT_EQ(ui.eval("return document.querySelector('#dir_list .tr_title').textContent"), "\"<b>Seeded</b>\"");
    ASSERT_EQ(ui.eval(click_tree_row("dir_list", "已删除的文件")), "true");
    EXPECT_TRUE(wait_names(ui, "names.length === 4")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return window.pwned === undefined && !document.querySelector('#listview img[src=x]') && "
                      "!document.querySelector('#listview i')"),
              "true");
    EXPECT_TRUE(wait_names(
        ui, "names.includes('<img src=x onerror=\"window.pwned=1\">.txt') && names.includes('a&amp;b.txt')"));
    // Only the top size range: the 2 TiB and 4 EiB files stay.
    for (int i = 0; i < 4; ++i)
        ui.eval("document.querySelector('#menu_filesize input[data-idx=\"" + std::to_string(i) +
                "\"]').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 2 && names.includes('two_tib.img') && names.includes('huge.vhd')"))
        << ui.eval(list_names);
    ui.eval("document.querySelector('#drop_size .reset2').click(); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 4"));
    // A search for markup finds the name and marks only the match.
    ui.eval(
        "const i = document.getElementById('search_input'); i.value = '<img';"
        "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && names[0] === '<img src=x onerror=\"window.pwned=1\">.txt'"))
        << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#listview .fl_name b.hl')].map((b) => b.textContent)"),
              "[\"<img\"]");
    ui.eval(
        "const i = document.getElementById('search_input'); i.value = '&amp;';"
        "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 1 && names[0] === 'a&amp;b.txt'")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("return window.pwned === undefined && !document.querySelector('#listview img[src=x]')"), "true");
    shot(ui, "result_hostile_names");
}

// The list binds itself to the new scan's root over a few calls into the
// program; a folder clicked meanwhile stays open and the root does not
// replace it.
TEST(ResultViewSeeded, AFolderOpenedAsTheScanStartsStaysOpen) {
    fresh_catalogues();
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_EQ(ui.eval("await Window.this.frame.load_default_tree('Bound', 'img/scan/disk.png'); return 1"), "1");
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        file_node r;
        r.disk = 900;
        r.name = base::text_to_utf16(name);
        r.path = u"//2. " + base::text_to_utf16("已删除的文件") + u"/";
        r.raw_path = r.name;
        r.date = "2024-01-02 03:04:05";
        r.size = 10;
        r.ext = u"txt";
        r.type = u"TXT";
        r.from = 1;
        add_found_record(r);
    }
    ASSERT_TRUE(show_seeded_scan_view(ui));
    // Bound to the root: its six state folders.
    ASSERT_TRUE(wait_names(ui, "names.length === 6")) << ui.eval(list_names);
    const std::string folder_key = ui.eval(
        "return [...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
        "x.querySelector('.tr_title').textContent.includes('已删除的文件')).dataset.key");
    // The next scan starts and the folder, still drawn, is clicked in the
    // same moment: the click's folder is asked for before the binding's root.
    ASSERT_EQ(ui.eval("document.dispatchEvent(new CustomEvent('scan-started'));" +
                      click_tree_row("dir_list", "已删除的文件")),
              "true");
    ASSERT_TRUE(wait_names(ui, "names.length === 3 && has('one.txt') && has('two.txt') && has('three.txt')"))
        << ui.eval(list_names);
    // Calls into the program are answered in order: after these the binding
    // has made every call it was going to, and the lists have had a pass.
    ui.eval("for (let i = 0; i < 8; i += 1) await Window.this.frame.dir_tree_root(); return 1");
    ASSERT_TRUE(main_catalogue().run_refresh_pass(std::chrono::minutes(1)));
    ui.eval("for (let i = 0; i < 8; i += 1) await Window.this.frame.dir_tree_root(); return 1");
    EXPECT_TRUE(wait_names(ui, "names.length === 3 && has('one.txt')")) << ui.eval(list_names);
    EXPECT_EQ(ui.eval("const p = await Window.this.frame.get_current_node(0); return String(p[0].key)"), folder_key);
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#pathselector .ps_node').length"), "2");
}

// A million records seeded straight into the catalogues: the list shows its
// first rows and a jump to the end quickly, fetching only what is in view.
TEST(ResultViewSeeded, AMillionRowsScroll) {
    fresh_catalogues();
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_EQ(ui.eval("await Window.this.frame.load_default_tree('Million', 'img/scan/disk.png'); return 1"), "1");
    const std::u16string folder = u"//2. " + base::text_to_utf16("已删除的文件") + u"/";
    constexpr int rows = 1000000;
    const auto t0 = std::chrono::steady_clock::now();
    file_node r;
    r.disk = 900;
    r.path = folder;
    r.date = "2024-01-02 03:04:05";
    r.ext = u"dat";
    r.type = u"DAT";
    r.from = 3;
    for (int i = 0; i < rows; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "row_%07d.dat", i);
        r.name = base::text_to_utf16(name);
        r.raw_path = r.name;
        r.size = static_cast<uint64_t>(i);
        add_found_record(r);
    }
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(show_seeded_scan_view(ui));
    ASSERT_TRUE(
        ui.wait_for("return [...document.querySelectorAll('#dir_list .tr_title')].some((t) => "
                    "t.textContent.includes('已删除的文件'))"));
    // Time from the click on the folder to its first rows on screen; each
    // measurement gives up (-1) only after a minute.
    const std::string first = ui.eval(R"JS(
      const t = performance.now();
      const r = [...document.querySelectorAll('#dir_list .tree_row')].find((x) => x.querySelector('.tr_title').textContent.includes('已删除的文件'));
      r.querySelector('.tr_title').click();
      while (!document.querySelector('#listview .dt_row .fl_name') ||
             document.querySelector('#listview .dt_row .fl_name').textContent !== 'row_0000000.dat') {
        if (performance.now() - t > 60000) return -1;
        await new Promise((res) => requestAnimationFrame(res));
      }
      return Math.round(performance.now() - t);
    )JS");
    // The whole list arrives with the next refresh of the catalogue.
    ASSERT_TRUE(ui.wait_for("return document.getElementById('listview').dataset.total === '1000000'"));
    const std::string end = ui.eval(R"JS(
      const list = document.getElementById('listview');
      const t = performance.now();
      list.focus();
      list.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }));
      while (![...list.querySelectorAll('.fl_name')].some((n) => n.textContent === 'row_0999999.dat')) {
        if (performance.now() - t > 60000) return -1;
        await new Promise((res) => requestAnimationFrame(res));
      }
      return Math.round(performance.now() - t);
    )JS");
    // Scrolling halfway by the scroll bar shows rows from the middle.
    const std::string middle = ui.eval(R"JS(
      const list = document.getElementById('listview');
      const t = performance.now();
      list.scrollTop = (list.scrollHeight - list.clientHeight) / 2;
      while (!(Number(list.dataset.first) > 400000 && Number(list.dataset.first) < 600000 &&
               list.querySelector('.fl_name') && list.querySelector('.fl_name').textContent.startsWith('row_0'))) {
        if (performance.now() - t > 60000) return -1;
        await new Promise((res) => requestAnimationFrame(res));
      }
      return Math.round(performance.now() - t);
    )JS");
    std::printf(
        "[ million rows ] seeded in %.1f s; first rows %s ms; jump to the end %s ms; jump to the middle %s ms\n",
        seed_s, first.c_str(), end.c_str(), middle.c_str());
    // The times are printed for a reader; a busy machine decides them, so
    // only arriving at all is asserted.
    EXPECT_GE(std::stoi(first), 0);
    EXPECT_GE(std::stoi(end), 0);
    EXPECT_GE(std::stoi(middle), 0);
    // Only the rows in view and a window ahead are in the page.
    EXPECT_LT(std::stoi(ui.eval("return document.querySelectorAll('#listview .dt_row').length")), 80);
    shot(ui, "result_million_rows");
}

}  // namespace

// Recovery through the real program: the files come out byte for byte.
namespace {

// Opens the deleted-files folder of the image and ticks it: its six files.
::testing::AssertionResult tick_deleted_folder(ui_harness& ui) {
    if (ui.eval(click_tree_row("dir_list", "已删除的文件")) != "true")
        return ::testing::AssertionFailure() << "no deleted-files folder";
    if (!wait_names(ui, "has('report.txt')")) return ::testing::AssertionFailure() << "its files are not listed";
    ui.eval(
        "[...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
        "x.querySelector('.tr_title').textContent.includes('已删除的文件'))"
        ".querySelector('.tr_check').click(); return 1");
    return ui.wait_for("return document.getElementById('sel_count').dataset.count === '6'");
}

// Recovers what is ticked into the folder the chooser hook answers, through
// the recovery dialog, until the run has a result.
::testing::AssertionResult recover_ticked(ui_harness& ui) {
    ui.eval("document.getElementById('rec_all').click(); return 1");
    if (!ui.wait_for("return !!document.getElementById('dlg_ready_rec')"))
        return ::testing::AssertionFailure() << "no recovery dialog";
    ui.eval("document.getElementById('sel_dir').click(); return 1");
    if (!ui.wait_for("return !document.getElementById('start_btn').classList.contains('button-disable')"))
        return ::testing::AssertionFailure() << "the start button stays disabled";
    ui.eval("document.getElementById('start_btn').click(); return 1");
    return ui.wait_for("return !!document.getElementById('dlg_ready_rec').dataset.result");
}

TEST(RecoveryEndToEnd, RecoversTheTickedFilesByteForByte) {
    fresh_catalogues();
    deleted_files_image img("RECOVER");
    ASSERT_FALSE(img.image.empty());
    const std::string out = img.dir + "/out";
    fs::create_directories(out);
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "RECOVER"));
    ASSERT_EQ(ui.eval(R"JS(
      const { recoveryHooks } = await import('./js/recovery.js');
      window.opened = [];
      recoveryHooks.openFolder = async (t) => { window.opened.push(t); return true; };
      return 1;
    )JS"),
              "1");
    ui.eval(
        "window.nextFolder = '" + out +
        "'; (await import('./js/recovery.js')).recoveryHooks.chooseFolder = async () => window.nextFolder; return 1");
    ASSERT_TRUE(tick_deleted_folder(ui));
    const char* shown_ticks =
        "return [...document.querySelectorAll('#dir_list .tr_check, #listview .fl_check')].map((c) => c.checked)";
    ASSERT_TRUE(ui.wait_for(std::string(shown_ticks) + ".some(Boolean)"));
    ASSERT_TRUE(recover_ticked(ui));
    shot(ui, "recovery_end_to_end");
    EXPECT_EQ(ui.eval("return document.getElementById('dlg_ready_rec').dataset.result"), "\"done\"")
        << ui.eval("return document.getElementById('rec_failures').textContent");
    EXPECT_EQ(ui.eval("return document.getElementById('sel_count').dataset.count"), "\"0\"");
    // The trees and the list behind the dialog show the recovered files unticked.
    EXPECT_TRUE(ui.wait_for(std::string(shown_ticks) + ".every((on) => !on)")) << ui.eval(shown_ticks);

    int compared = 0;
    for (const char* name : {"report.txt", "photo.jpg", "song.mp3", "empty.txt", "notes.tmp", "plan.doc"}) {
        fs::path found;
        const std::string want = name;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string got = e.path().filename().string();
            if (e.is_regular_file() && got.size() == want.size() && got.substr(1) == want.substr(1)) found = e.path();
        }
        ASSERT_FALSE(found.empty()) << name;
        const std::string original =
            read_all(fs::path(img.dir) / "src" / (std::string(name) == "plan.doc" ? "docs" : "") / name);
        EXPECT_EQ(read_all(found), original) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 6);
    ui.eval("document.getElementById('rec_browse').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return window.opened.length === 1"));
    EXPECT_EQ(ui.eval("return window.opened[0]"), "\"" + out + "/Tavrin数据恢复的文件/\"");
}

// A read-only output folder: every file fails, and neither the dialog nor
// the exit dialog after it says anything was recovered.
TEST(RecoveryEndToEnd, AReadOnlyTargetRecoversNothingAndSaysSo) {
    fresh_catalogues();
    deleted_files_image img("READONLY");
    ASSERT_FALSE(img.image.empty());
    const std::string out = img.dir + "/out";
    fs::create_directories(out);
    read_only_mount read_only(out);
    if (!read_only.mounted()) GTEST_SKIP() << "no read-only bind mount: errno " << read_only.error();
    ui_harness ui({"--image=" + img.image, "--filetype="});
    ASSERT_TRUE(scan_to_results(ui, "READONLY"));
    ui.eval("window.nextFolder = '" + out +
            "'; (await import('./js/recovery.js')).recoveryHooks.chooseFolder = async () => window.nextFolder; "
            "return 1");
    ASSERT_TRUE(tick_deleted_folder(ui));
    ASSERT_TRUE(recover_ticked(ui));
    shot(ui, "recovery_read_only");
    EXPECT_EQ(ui.eval("return document.getElementById('dlg_ready_rec').dataset.result"), "\"failed\"");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_header').textContent"), "\"恢复未全部完成\"");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_tips').textContent"), "\"恢复已结束，部分文件未能恢复。\"");
    EXPECT_EQ(ui.eval("return document.getElementById('rec_fno').textContent"), "\"已恢复：0/6\"");
    EXPECT_EQ(ui.eval("return document.querySelectorAll('#rec_failures li').length"), "6");
    EXPECT_EQ(ui.eval("return document.getElementById('sel_count').dataset.count"), "\"6\"");
    EXPECT_TRUE(fs::is_empty(out));

    ui.eval("document.querySelector('#dlg_ready_rec button[data-key=close]').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.getElementById('dlg_ready_rec')"));
    ui.eval("document.getElementById('closeBtn').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_app_exit')"));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_app_exit .exit_confirm').textContent"), "\"退出\"");
    ui.eval("document.querySelector('#dlg_app_exit button.ok').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !document.querySelector('#dlg_app_exit')"));
}

}  // namespace
