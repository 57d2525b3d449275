// Files whose end is only a size in their header (BMP, a WebP of one coded
// image) run over raw content nothing checks. Text-like bytes inside that
// content are no file of their own and leave such a file whole; a checked
// file written over its tail cuts it there and is found whole itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"

namespace {

using namespace carver_test;

void put(memory_reader& r, uint64_t at, const std::string& bytes, size_t n = std::string::npos) {
    n = std::min(n, bytes.size());
    if (r.data.size() < at + n) r.data.resize(at + n, 0);
    std::memcpy(r.data.data() + at, bytes.data(), n);
}

// Pictures by ImageMagick: BMPs in three header variants whose rows of 512
// bytes hold, at sector starts, a run of 'A' pixels ended by a black
// pixel amid grey ones; a noisy lossy WebP. And a workbook by Python's zipfile.
class ClaimedEnds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/carver-claimed-end-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/make.py") << R"PY(
import subprocess, sys, zipfile
out = sys.argv[1]
for fmt, header in (("BMP3", 54), ("BMP", 138), ("BMP2", 26)):
    width, height = 170, 24  # 510 bytes of pixels and 2 of padding a row
    col = (512 - header) % 512  # where each row meets a sector start
    row = bytearray([0x90]) * (width * 3)
    for i in range(max(0, col - 2), min(len(row), col + 40)):
        row[i] = 0x41
    for i in range(col + 40, min(len(row), col + 43)):
        row[i] = 0
    rgb = b"".join(bytes(row[i:i + 3][::-1]) for i in range(0, len(row), 3))
    # The top row, stored last, is plain grey: a run ending in the zeros
    # after the file's last byte would be a text file's true end.
    with open(out + "/in.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + b"\x90" * len(rgb) + rgb * (height - 1))
    subprocess.run(["convert", out + "/in.ppm", "-type", "truecolor", "%s:%s/%s.bmp" % (fmt, out, fmt)],
                   check=True)
subprocess.run(["convert", "-size", "400x400", "xc:", "+noise", "Random", "-quality", "90",
                out + "/pic.webp"], check=True)
with zipfile.ZipFile(out + "/book.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
    z.writestr("xl/workbook.xml", '<?xml version="1.0"?><workbook/>')
    z.writestr("xl/worksheets/sheet1.xml", "<sheetData>" + "".join(
        '<row r="%d"><c><v>%d</v></c></row>' % (i, i * i) for i in range(500)) + "</sheetData>")
)PY";
        const std::string cmd = std::string(PYTHON3) + " " + dir_ + "/make.py " + dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        webp_ = slurp(dir_ + "/pic.webp");
        xlsx_ = slurp(dir_ + "/book.xlsx");
        ASSERT_EQ(webp_.compare(12, 4, "VP8 "), 0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static inline std::string dir_, webp_, xlsx_;
};

TEST_F(ClaimedEnds, TextLikePixelsLeaveABitmapWhole) {
    for (const char* variant : {"BMP3", "BMP", "BMP2"}) {
        SCOPED_TRACE(variant);
        const std::string bmp = slurp(dir_ + "/" + variant + ".bmp");
        ASSERT_GT(bmp.size(), 8192u);
        ASSERT_EQ(bmp.compare(512, 24, std::string(24, 'A')), 0);  // the run sits on a sector start
        memory_reader r;
        r.data.assign(4096 + bmp.size() + 8192, 0);
        put(r, 4096, bmp);
        auto hits = carve_all(r);
        ASSERT_EQ(hits.size(), 1u) << hits.back().kind_name << " at " << hits.back().offset;
        EXPECT_EQ(hits[0].kind_name, "bmp");
        EXPECT_EQ(hits[0].offset, 4096u);
        EXPECT_EQ(hits[0].size, bmp.size());
    }
}

TEST_F(ClaimedEnds, AWorkbookOverAWebpTailIsFoundWhole) {
    struct webp_case {
        const char* name;
        size_t kept;  // bytes of the picture left before the workbook (0: no workbook)
    } cases[] = {{"picture alone", 0}, {"workbook over its tail", 8192}};
    for (const webp_case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_reader r;
        r.data.assign(4096 + webp_.size() + 8192, 0);
        put(r, 4096, webp_, c.kept ? c.kept : webp_.size());
        if (c.kept) put(r, 4096 + c.kept, xlsx_);
        auto hits = carve_all(r);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].kind_name, "webp");
        EXPECT_EQ(hits[0].offset, 4096u);
        if (!c.kept) {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].size, webp_.size());
            continue;
        }
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0].size, c.kept);
        EXPECT_EQ(hits[1].kind_name, "xlsx");
        EXPECT_EQ(hits[1].offset, 4096 + c.kept);
        EXPECT_EQ(hits[1].size, xlsx_.size());
    }
}

}  // namespace
