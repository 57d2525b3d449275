// Previews as the page loads them: a preload through the native, then the
// picture or PDF page through a "rec:" URL in the real web engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "main/preview/preview_cache.h"
#include "platform/titles/png_encode.h"
#include "tests/ui/ui_harness.h"

namespace {

namespace fs = std::filesystem;

// A PDF of blank US-letter pages, its cross-reference table computed.
std::string blank_pdf(int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
        xref += line;
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t at = out.size();
    return out + xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
}

std::string write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The page's script: preload the row, then load "rec: " + the answer's id
// (or the given page of it) as a picture; its size, or what failed.
std::string show(const std::string& native, int key, const std::string& path, std::size_t size,
                 const std::string& page) {
    return "const row = {key: " + std::to_string(key) + ", disk: -1, part: -1, from: 4, size: '" +
           std::to_string(size) + "', inode: '0', img_offset: '0', src: " + "'" + path + "'};" + R"JS(
      const [id, ok, of] = await new Promise((r) => cpp.)JS" +
           native + R"JS((row, (...a) => r(a)));
      if (id === 'invalid') return 'invalid ' + of;
      const url = 'rec: ' + id.split(':')[0] + ')JS" +
           page + R"JS(';
      const img = new Image();
      img.src = url;
      try { await img.decode(); } catch (e) { return 'no picture: ' + id; }
      return id + ' ' + of + ' ' + img.naturalWidth + 'x' + img.naturalHeight;
    )JS";
}

TEST(PreviewsInThePage, PicturesAndPdfPagesThroughRec) {
    const fs::path dir = fs::temp_directory_path() / ("restomel-rec-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> pixels(30 * 20 * 4, 0x80);
    const std::string png = encode_png_bgra(pixels.data(), 30, 20, 30 * 4);
    const std::string pdf = blank_pdf(3);
    const std::string png_path = write_file(dir / "pic.png", png);
    const std::string pdf_path = write_file(dir / "doc.pdf", pdf);
    const std::string blank_path = write_file(dir / "blank.png", std::string(64, '\xCD'));
    clear_cached_resources();

    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_EQ(ui.eval(show("preload_resource_async", 71, png_path, png.size(), "")), "\"71 71 30x20\"");
    EXPECT_EQ(ui.eval(show("preload_pdf_async", 72, pdf_path, pdf.size(), ":1")), "\"72:2:3 72 612x792\"");
    EXPECT_EQ(ui.eval(show("preload_pdf_async", 73, pdf_path, pdf.size(), ":2")), "\"no picture: 73:2:3\"");
    EXPECT_EQ(ui.eval(show("preload_resource_async", 74, blank_path, 64, "")), "\"invalid 74\"");
    // Preloaded, then the cache cleared before the page asked for it: the
    // request fails instead of hanging. (A URL the engine already holds is
    // its own cache's business.)
    EXPECT_EQ(ui.eval("return await new Promise((r) => cpp.preload_resource_async({key: 75, disk: -1, part: -1, "
                      "from: 4, size: '" +
                      std::to_string(png.size()) + "', src: '" + png_path + "'}, r))"),
              "\"75\"");
    EXPECT_EQ(ui.eval("return await cpp.clear_res_cache()"), "true");
    EXPECT_EQ(ui.eval(R"JS(
      const img = new Image();
      img.src = 'rec: 75';
      try { await img.decode(); return 'shown'; } catch (e) { return 'gone'; }
    )JS"),
              "\"gone\"");
    fs::remove_all(dir);
}

// The large view's page selector: the pages drawn, and a last item that
// says to recover the file only when the document has more pages.
TEST(PreviewsInThePage, PdfPageSelectorOffersOnlyPagesThatExist) {
    const fs::path dir = fs::temp_directory_path() / ("restomel-pages-" + std::to_string(getpid()));
    fs::create_directories(dir);
    clear_cached_resources();
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    const struct {
        int pages;
        const char* items;
    } cases[] = {{1, "[\"1\"]"}, {2, "[\"1\",\"2\"]"}, {3, "[\"1\",\"2\",\"3\"]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        const std::string pdf = blank_pdf(c.pages);
        const std::string path = write_file(dir / ("doc" + std::to_string(c.pages) + ".pdf"), pdf);
        ASSERT_EQ(
            ui.eval("const { show_file_to } = await import('./js/preview.js');"
                    "document.getElementById('pdf_canvas')?.remove();"
                    "const c = document.createElement('div'); c.id = 'pdf_canvas'; document.body.append(c);"
                    "show_file_to({key: " +
                    std::to_string(80 + c.pages) + ", disk: -1, part: -1, from: 4, ext: 'pdf', size: '" +
                    std::to_string(pdf.size()) + "', inode: '0', img_offset: '0', src: '" + path + "'}, c); return 1"),
            "1");
        ASSERT_TRUE(ui.wait_for("return document.getElementById('pdf_canvas').dataset.state === 'pdf'"))
            << ui.eval("return document.getElementById('pdf_canvas').dataset.state");
        EXPECT_EQ(ui.eval("return [...document.querySelectorAll('#pdf_canvas .page_cur')].map((p) => p.textContent)"),
                  c.items);
    }
    fs::remove_all(dir);
}

}  // namespace
