// Previews as a user meets them: a scan of a generated FAT image holding a
// picture, a PDF and a text file; clicks on found files show them in the side
// pane and in the preview dialog's large view, with its list, select-all and
// sums; Recycle Bin rows preview from their own files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "main/builders/result_builders.h"
#include "main/preview/preview_cache.h"
#include "main/store/catalogue_views.h"
#include "platform/base/utf_convert.h"
#include "platform/titles/png_encode.h"
#include "tests/titles/document_makers.h"
#include "tests/ui/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// Shown literally: a preview must never turn it into markup.
const std::string hostile_text = "<b>not bold</b> & <img src=x onerror=\"window.pwned=1\">\nline two\n";

std::string picture(int width, int height, uint8_t shade) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, shade);
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    return encode_png_bgra(pixels.data(), width, height, width * 4);
}

// A script string literal of text.
std::string js_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\'' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "'";
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A FAT16 image whose files were deleted after copying, made by the real
// tools: the file-system scan finds all four, the deep scan the PNGs and PDF.
struct preview_image {
    fs::path dir;
    std::string image;
    std::string png = picture(40, 30, 0x40);
    std::string png2 = picture(20, 10, 0xC0);
    std::string pdf = make_pdf("Preview plan", 3);

    // partitioned: a FAT32 partition 1 MiB into a 40 MiB disk, else a
    // 16 MiB FAT16 volume without a partition table.
    preview_image(const std::string& label, bool partitioned) {
        dir = fs::path(::testing::TempDir()) / ("preview-" + label + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
        write_file(dir / "src/pic.png", png);
        write_file(dir / "src/pic2.png", png2);
        write_file(dir / "src/doc.pdf", pdf);
        write_file(dir / "src/notes.txt", hostile_text);
        image = (dir / "card.img").string();
        const std::string img = "'" + image + "'";
        const std::string make = partitioned
                                     ? " truncate -s 40M " + img + "; echo 'start=2048, type=c' | sfdisk -q " + img +
                                           ";"
                                           " mkfs.fat -F 32 -n " +
                                           label + " --offset 2048 " + img + " >/dev/null;"
                                     : " mkfs.fat -C -F 16 -n " + label + " " + img + " 16384 >/dev/null;";
        const std::string fat = partitioned ? img.substr(0, img.size() - 1) + "@@1M'" : img;
        const std::string script = "set -e; cd '" + (dir / "src").string() + "';" + make + " mcopy -i " + fat +
                                   " pic.png pic2.png doc.pdf notes.txt ::/;"
                                   " mdel -i " +
                                   fat + " ::/pic.png ::/pic2.png ::/doc.pdf ::/notes.txt";
        if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) image.clear();
    }
    ~preview_image() { fs::remove_all(dir); }
};

std::string click_tree_row(const std::string& text) {
    return "const r = [...document.querySelectorAll('#dir_list .tree_row')].find((x) => "
           "x.querySelector('.tr_title').textContent.includes('" +
           text +
           "'));"
           "if (!r) return false; r.querySelector('.tr_title').click(); return true";
}

// A deleted FAT entry may have lost its first letter: names compare from
// the second character on.
std::string like(const std::string& expr, const std::string& name) {
    return "((n) => n.length === '" + name + "'.length && n.slice(1) === '" + name + "'.slice(1))(" + expr + ")";
}

std::string list_row(const std::string& name) {
    return "[...document.querySelectorAll('#listview .dt_row')].find((r) => " +
           like("r.querySelector('.fl_name').textContent", name) + ")";
}

std::string click_file(const std::string& name) { return list_row(name) + ".querySelector('.fl_name').click();"; }

const char* pane_state = "return document.getElementById('ptype_text').dataset.state";

// The loaded picture behind a CSS background, as the engine decodes it.
std::string background_size(const std::string& element) {
    return "const m = /url\\(\"(.*)\"\\)/.exec(document.querySelector('" + element +
           "').style.backgroundImage);"
           "if (!m) return 'none'; const img = new Image(); img.src = m[1];"
           "try { await img.decode(); } catch (e) { return 'broken'; } return img.naturalWidth + 'x' + "
           "img.naturalHeight";
}

std::string dialog_row(const std::string& name) {
    return "[...document.querySelectorAll('#preview_list_wrapper .pl_row')].find((r) => " +
           like("r.querySelector('.pl_name').textContent", name) + ")";
}

TEST(PreviewPage, FileSystemRowsInPaneAndDialog) {
    reset_catalogues();
    clear_cached_resources();
    preview_image img("PREVIEW", false);
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image});
    ASSERT_TRUE(scan_to_results(ui, "PREVIEW"));
    ASSERT_EQ(ui.eval(click_tree_row("已删除的文件")), "true");
    ASSERT_TRUE(ui.wait_for("return !!" + list_row("pic.png") + " && !!" + list_row("notes.txt") + " && !!" +
                            list_row("doc.pdf") + " && !!" + list_row("pic2.png")));

    // A picture: loaded at its own size.
    ui.eval(click_file("pic.png") + "return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'image'"))
        << ui.eval(pane_state);
    EXPECT_EQ(ui.eval(background_size("#ptype_text")), "\"40x30\"");
    EXPECT_EQ(ui.eval("return document.getElementById('ptype_text').dataset.natural"), "\"40x30\"");
    shot(ui, "preview_pane_picture");

    // Moving on before an answer came: the text file's read waits in the
    // queue while the picture, fetched before, shows at once; the late
    // answer must not replace it.
    ui.eval(click_file("notes.txt") + click_file("pic.png") + "return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'image'"))
        << ui.eval(pane_state);
    ui.eval("await new Promise((r) => setTimeout(r, 800)); return 1");
    EXPECT_EQ(ui.eval(pane_state), "\"image\"");
    EXPECT_EQ(
        ui.eval("return document.getElementById('ptype_text').dataset.key === " + list_row("pic.png") + ".dataset.key"),
        "true");
    EXPECT_EQ(ui.eval(background_size("#ptype_text")), "\"40x30\"");

    // A text file: its bytes as text, markup in it left as characters.
    ui.eval(click_file("notes.txt") + "return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'text'"))
        << ui.eval(pane_state);
    EXPECT_EQ(ui.eval("return document.querySelector('#ptype_text pre').textContent === " + js_text(hostile_text)),
              "true")
        << ui.eval("return document.querySelector('#ptype_text pre').textContent");
    EXPECT_EQ(
        ui.eval("return !document.querySelector('#ptype_text b, #ptype_text img') && window.pwned === undefined && "
                "document.getElementById('ptype_text').style.backgroundImage === ''"),
        "true");
    shot(ui, "preview_pane_text");

    // A PDF has no small preview; the pane shows the file picture.
    ui.eval(click_file("doc.pdf") + "return 1");
    EXPECT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'generic'"))
        << ui.eval(pane_state);

    // Moving on before an answer came: the pane shows the last file only,
    // whichever order the answers take.
    for (const auto& [first, last, size] :
         {std::tuple{"pic.png", "pic2.png", "20x10"}, std::tuple{"pic2.png", "pic.png", "40x30"},
          std::tuple{"pic.png", "notes.txt", ""}}) {
        ui.eval(click_file("doc.pdf") + "return 1");
        ui.eval(click_file(first) + click_file(last) + "return 1");
        const std::string want = std::string(size).empty() ? "text" : "image";
        ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === '" + want + "'"))
            << first << " then " << last << ": " << ui.eval(pane_state);
        // Long enough for the first file's answer to have come and gone.
        ui.eval("await new Promise((r) => setTimeout(r, 800)); return 1");
        EXPECT_EQ(ui.eval("return document.getElementById('ptype_text').dataset.state"), "\"" + want + "\"") << first;
        EXPECT_EQ(
            ui.eval("return document.getElementById('ptype_text').dataset.key === " + list_row(last) + ".dataset.key"),
            "true");
        if (want == "image")
            EXPECT_EQ(ui.eval(background_size("#ptype_text")), "\"" + std::string(size) + "\"") << first;
        else
            EXPECT_EQ(ui.eval("return !!document.querySelector('#ptype_text pre') && "
                              "document.getElementById('ptype_text').style.backgroundImage === ''"),
                      "true");
    }
    shot(ui, "preview_pane_stale");

    // The dialog: the clicked file first, every row of the folder listed.
    ui.eval(click_file("pic.png") + "return 1");
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_prev_rec #preview_list_wrapper')"));
    EXPECT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length === 4"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'image'"))
        << ui.eval("return document.getElementById('prev_content').dataset.state");
    EXPECT_EQ(ui.eval(background_size("#prev_content")), "\"40x30\"");
    EXPECT_EQ(ui.eval("return " + like("document.getElementById('prev_curname').textContent", "pic.png")), "true");
    EXPECT_EQ(ui.eval("return document.querySelector('.prev_selall .sel_label').textContent"), "\"全选(0/4)\"");
    // Thumbnails: the pictures themselves, a kind picture for the others.
    EXPECT_TRUE(
        ui.wait_for("return " + dialog_row("pic2.png") + ".querySelector('.pl_thumb').dataset.state === 'image'"));
    EXPECT_EQ(ui.eval("return " + dialog_row("doc.pdf") + ".querySelector('.pl_thumb').style.backgroundImage"),
              "\"url(\\\"img/scan/pdf.png\\\")\"");
    EXPECT_EQ(ui.eval("return " + dialog_row("notes.txt") + ".querySelector('.pl_thumb').style.backgroundImage"),
              "\"url(\\\"img/scan/document.png\\\")\"");
    shot(ui, "preview_dialog_picture");

    // A PDF: its first page as a picture, a page selector with the pages
    // held and one more that says to recover it.
    ui.eval(dialog_row("doc.pdf") + ".querySelector('.pl_thumb').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'pdf'"))
        << ui.eval("return document.getElementById('prev_content').dataset.state");
    EXPECT_EQ(ui.eval(background_size("#prev_content")), "\"612x792\"");
    EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#prev_content .page_cur')].map((p) => p.textContent)"),
              "[\"1\",\"2\",\"3\"]");
    shot(ui, "preview_dialog_pdf");
    ui.eval("document.querySelectorAll('#prev_content .page_cur')[1].click(); return 1");
    EXPECT_EQ(ui.eval(background_size("#prev_content")), "\"612x792\"");
    ui.eval("document.querySelectorAll('#prev_content .page_cur')[2].click(); return 1");
    EXPECT_EQ(ui.eval("const c = document.getElementById('prev_content'); return c.style.backgroundImage === '' && "
                      "!c.querySelector('.pv_notice').classList.contains('hide')"),
              "true");

    // The text file, literally.
    ui.eval(dialog_row("notes.txt") + ".querySelector('.pl_thumb').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'text'"));
    EXPECT_EQ(
        ui.eval(
            "return document.querySelector('#prev_content pre').textContent.startsWith('<b>not bold</b> & <img') && "
            "!document.querySelector('#prev_content b, #prev_content pre img') && window.pwned === undefined"),
        "true");
    shot(ui, "preview_dialog_text");

    // Moving on before the PDF's pages came: the picture shown after it stays.
    ui.eval(dialog_row("doc.pdf") + ".querySelector('.pl_thumb').click();" + dialog_row("pic.png") +
            ".querySelector('.pl_thumb').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'image'"));
    ui.eval("await new Promise((r) => setTimeout(r, 800)); return 1");
    EXPECT_EQ(ui.eval("const c = document.getElementById('prev_content'); return c.dataset.state + ' ' + "
                      "!!c.querySelector('.page_selector')"),
              "\"image false\"");
    EXPECT_EQ(ui.eval("return " + like("document.getElementById('prev_curname').textContent", "pic.png")), "true");

    // Select-all, one tick, and the sums with them.
    const std::size_t total = img.png.size() + img.png2.size() + img.pdf.size() + hostile_text.size();
    ui.eval("document.getElementById('prev_selcount').click(); return 1");
    EXPECT_EQ(ui.eval("return document.querySelector('.prev_selall .sel_label').textContent"), "\"全选(4/4)\"");
    EXPECT_EQ(ui.eval("return Number(document.getElementById('preview_list_wrapper').dataset.size)"),
              std::to_string(total));
    EXPECT_EQ(ui.eval("return document.getElementById('prev_sel_tip').textContent.startsWith('已选择：4 个文件，')"),
              "true")
        << ui.eval("return document.getElementById('prev_sel_tip').textContent");
    EXPECT_EQ(
        ui.eval("return [...document.querySelectorAll('#preview_list_wrapper .pl_check')].every((b) => b.checked)"),
        "true");
    shot(ui, "preview_dialog_all");
    ui.eval("document.getElementById('prev_selcount').click(); return 1");
    EXPECT_EQ(ui.eval("return document.querySelector('.prev_selall .sel_label').textContent"), "\"全选(0/4)\"");
    EXPECT_EQ(ui.eval("return document.getElementById('preview_list_wrapper').dataset.size"), "\"0\"");

    // Recovering with nothing ticked asks for files; with one, the recovery
    // dialog takes over.
    ui.eval("document.getElementById('prev_rec').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !!document.querySelector('#dlg_recall')"));
    EXPECT_EQ(ui.eval("return document.querySelector('#dlg_recall .msg_text').textContent"), "\"请选择要恢复的文件\"");
    ui.eval("document.querySelector('#dlg_recall .dlg_footer button').click(); return 1");
    ui.eval(dialog_row("pic2.png") + ".querySelector('.pl_check').click(); return 1");
    EXPECT_EQ(ui.eval("return Number(document.getElementById('preview_list_wrapper').dataset.size)"),
              std::to_string(img.png2.size()));
    EXPECT_EQ(ui.eval("return document.querySelector('.prev_selall .sel_label').textContent"), "\"全选(1/4)\"");
    // Closed and opened again: the tick and both sums are kept.
    ui.eval("document.querySelector('#dlg_prev_rec button.ok').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !document.querySelector('#dlg_prev_rec')"));
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length === 4"));
    EXPECT_EQ(ui.eval("return document.querySelector('.prev_selall .sel_label').textContent"), "\"全选(1/4)\"");
    EXPECT_EQ(ui.eval("return Number(document.getElementById('preview_list_wrapper').dataset.size)"),
              std::to_string(img.png2.size()));
    EXPECT_EQ(ui.eval("return document.getElementById('prev_sel_tip').textContent.startsWith('已选择：1 个文件，')"),
              "true")
        << ui.eval("return document.getElementById('prev_sel_tip').textContent");
    EXPECT_EQ(ui.eval("return " + dialog_row("pic2.png") + ".querySelector('.pl_check').checked"), "true");
    ui.eval("document.getElementById('prev_rec').click(); return 1");
    EXPECT_TRUE(
        ui.wait_for("return !!document.querySelector('#dlg_ready_rec') && !document.querySelector('#dlg_prev_rec')"));
    shot(ui, "preview_dialog_to_recovery");
}

TEST(PreviewPage, DeepScanRows) {
    reset_catalogues();
    clear_cached_resources();
    preview_image img("DEEPPREV", true);
    ASSERT_FALSE(img.image.empty());
    ui_harness ui({"--image=" + img.image});
    ASSERT_TRUE(scan_to_results(ui, "DEEPPREV"));
    ASSERT_EQ(ui.eval(click_tree_row("文件名缺失的文件")), "true");
    const std::string folder =
        "[...document.querySelectorAll('#listview .dt_row.folder')].find((r) => "
        "r.querySelector('.fl_name').textContent === ";
    ASSERT_TRUE(ui.wait_for("return !!" + folder + "'png')"))
        << ui.eval("return [...document.querySelectorAll('#listview .fl_name')].map((n) => n.textContent)")
        << ui.eval("return [...document.querySelectorAll('#dir_list .tree_row')].map((n) => n.textContent)");
    ui.eval(folder +
            "'png').querySelector('.fl_name').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#listview .dt_row:not(.folder)').length === 2"));

    // Both carved pictures, each at its own size.
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        ui.eval("document.querySelectorAll('#listview .dt_row:not(.folder) .fl_name')[" + std::to_string(i) +
                "].click(); return 1");
        ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'image'"))
            << ui.eval(pane_state);
        seen.push_back(ui.eval(background_size("#ptype_text")));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"\"20x10\"", "\"40x30\""}));
    shot(ui, "preview_deep_picture");

    // The carved PDF in the large view.
    ui.eval("document.querySelector('#pathselector .ps_back').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return !!" + folder + "'pdf')"));
    ui.eval(folder +
            "'pdf').querySelector('.fl_name').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#listview .dt_row:not(.folder)').length === 1"));
    // Through the row's own menu this time.
    ui.eval(
        "const r = document.querySelector('#listview .dt_row:not(.folder) .fl_name'), b = r.getBoundingClientRect();"
        "r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        "  clientX: b.left + 5, clientY: b.top + 5})); return 1");
    ASSERT_TRUE(ui.wait_for("return !!document.querySelector('#row_menu [data-key=menu_prev_file]')"));
    shot(ui, "preview_row_menu");
    ui.eval("document.querySelector('#row_menu [data-key=menu_prev_file]').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !document.querySelector('#row_menu')"));
    ASSERT_TRUE(ui.wait_for("return document.getElementById('prev_content')?.dataset.state === 'pdf'"))
        << ui.eval("return document.getElementById('prev_content')?.dataset.state");
    EXPECT_EQ(ui.eval(background_size("#prev_content")), "\"612x792\"");
    shot(ui, "preview_deep_pdf");
}

// Recycle Bin rows read their own files; a PDF without pages, a file at the
// size limit and a hostile name, through the real catalogue and preloads.
TEST(PreviewPage, RecycleBinRowsAndEdgeFiles) {
    reset_catalogues();
    clear_cached_resources();
    const fs::path dir = fs::path(::testing::TempDir()) / ("preview-bin-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string png = picture(24, 16, 0x80);
    write_file(dir / "$RPIC.png", png);
    write_file(dir / "$RTXT.txt", hostile_text);
    write_file(dir / "$RPDF.pdf", "%PDF-1.4\nthis is no document\n");
    write_file(dir / "$RCSS.css", "body { color: red }");

    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_EQ(ui.eval("await Window.this.frame.load_default_tree('Bin', 'img/scan/disk.png'); return 1"), "1");
    const struct {
        const char* name;
        const char* file;
        uint64_t size;
        const char* ext;
    } rows[] = {{"<img src=x onerror=\"window.pwned=1\">.png", "$RPIC.png", png.size(), "png"},
                {"notes.txt", "$RTXT.txt", hostile_text.size(), "txt"},
                {"broken.pdf", "$RPDF.pdf", 29, "pdf"},
                {"style.css", "$RCSS.css", 19, "css"},
                {"big.png", "$RPIC.png", 200ull * 1024 * 1024, "png"}};
    for (const auto& row : rows) {
        file_node r;
        r.name = base::text_to_utf16(row.name);
        r.path = recycle_state_text();
        r.raw_path = u"C:/x/" + r.name;
        r.date = "2024-01-02 03:04:05";
        r.size = row.size;
        r.ext = base::text_to_utf16(row.ext);
        r.type = u"file";
        r.from = 4;
        r.src = base::text_to_utf16((dir / row.file).string());
        add_found_record(r);
    }
    ASSERT_TRUE(show_seeded_scan_view(ui));
    ASSERT_TRUE(ui.wait_for(
        "return [...document.querySelectorAll('#dir_list .tr_title')].some((t) => t.textContent.includes('回收站'))"));
    ASSERT_EQ(ui.eval(click_tree_row("回收站")), "true");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#listview .dt_row').length === 5"));
    const auto click_exact = [](const std::string& name) {
        return "[...document.querySelectorAll('#listview .dt_row')].find((r) => "
               "r.querySelector('.fl_name').textContent === '" +
               name + "').querySelector('.fl_name').click(); return 1";
    };

    // The side pane, per kind of file.
    // The list may still be drawing its rows anew when the first click comes
    // on a busy machine: a click that left the pane on the folder is made again.
    ASSERT_TRUE(ui.wait_for(
        "const state = document.getElementById('ptype_text').dataset.state;"
        "if (state === 'folder') [...document.querySelectorAll('#listview .dt_row')]"
        ".find((r) => r.querySelector('.fl_name').textContent.startsWith('<img')).querySelector('.fl_name').click();"
        "return state === 'image'"))
        << ui.eval(pane_state);
    EXPECT_EQ(ui.eval(background_size("#ptype_text")), "\"24x16\"");
    EXPECT_EQ(
        ui.eval(
            "return document.getElementById('fi_name').textContent.startsWith('<img') && window.pwned === undefined && "
            "!document.querySelector('#detail_view img[src=x]')"),
        "true");
    ui.eval(click_exact("notes.txt"));
    ASSERT_TRUE(ui.wait_for("return document.getElementById('ptype_text').dataset.state === 'text'"))
        << ui.eval(pane_state);
    EXPECT_EQ(ui.eval("return document.querySelector('#ptype_text pre').textContent.startsWith('<b>not bold</b>')"),
              "true");
    // A .css file is not read as text; a file at the limit is not read at all.
    ui.eval(click_exact("style.css"));
    EXPECT_EQ(ui.eval(pane_state), "\"generic\"");
    ui.eval(click_exact("big.png"));
    EXPECT_EQ(ui.eval("const p = document.getElementById('ptype_text'); return p.dataset.state + ' ' + "
                      "p.classList.contains('exceedsize')"),
              "\"exceed true\"");
    shot(ui, "preview_bin_exceed");

    // The large view: a PDF that yields no pages shows the notice, not an
    // endless loading picture; so do the .css file and the file at the limit.
    ui.eval(click_exact("broken.pdf"));
    ui.eval("document.getElementById('preview_button').click(); return 1");
    ASSERT_TRUE(ui.wait_for("return document.querySelectorAll('#preview_list_wrapper .pl_row').length === 5"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'tip'"))
        << ui.eval("return document.getElementById('prev_content').dataset.state");
    EXPECT_EQ(ui.eval("return document.querySelector('#prev_content .pt_name').textContent"), "\"broken.pdf\"");
    EXPECT_EQ(ui.eval("return !!document.querySelector('#prev_content .pt_rec2vw') && "
                      "!document.querySelector('#prev_content .pt_exceed')"),
              "true");
    shot(ui, "preview_bin_pdf_without_pages");
    const auto open_row = [](const std::string& test) {
        return "[...document.querySelectorAll('#preview_list_wrapper .pl_row')].find((r) => "
               "r.querySelector('.pl_name').textContent" +
               test + ").querySelector('.pl_thumb').click(); return 1";
    };
    ui.eval(open_row(" === 'style.css'"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'tip'"));
    ui.eval(open_row(" === 'big.png'"));
    EXPECT_EQ(ui.eval("return document.getElementById('prev_content').dataset.state === 'tip' && "
                      "!!document.querySelector('#prev_content .pt_exceed')"),
              "true");
    // The hostile name as the header and in the list, as text.
    ui.eval(open_row(".startsWith('<img')"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'image'"));
    EXPECT_EQ(ui.eval("return document.getElementById('prev_curname').textContent === '<img src=x "
                      "onerror=\"window.pwned=1\">.png' && "
                      "window.pwned === undefined && !document.querySelector('#dlg_prev_rec img[src=x]')"),
              "true");
    ui.eval(open_row(" === 'notes.txt'"));
    EXPECT_TRUE(ui.wait_for("return document.getElementById('prev_content').dataset.state === 'text'"));
    // Sums count the rows' sizes, the one at the limit included.
    ui.eval("document.getElementById('prev_selcount').click(); return 1");
    EXPECT_EQ(ui.eval("return Number(document.getElementById('preview_list_wrapper').dataset.size)"),
              std::to_string(png.size() + hostile_text.size() + 29 + 19 + 200ull * 1024 * 1024));
    shot(ui, "preview_bin_dialog");
    // Closing the dialog leaves the page as it was.
    ui.eval("document.querySelector('#dlg_prev_rec button.ok').click(); return 1");
    EXPECT_TRUE(ui.wait_for("return !document.querySelector('#dlg_prev_rec')"));
    fs::remove_all(dir);
}

}  // namespace
