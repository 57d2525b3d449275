// Crafted regions that make every 512-byte start a candidate whose check
// reaches far (tests/carver/crafted_regions.h), between two genuine files of
// the same format made by the real tools: the genuine files are found whole,
// the crafted starts give what their structure says and nothing more.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/carver/carver_test_support.h"
#include "tests/carver/crafted_regions.h"

namespace {

using carver_test::memory_reader;

// Runs `make` (a shell command writing OUT in a fresh folder) and reads OUT.
std::string made_by(const std::string& make) {
    char dir[] = "/tmp/crafted.XXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string cmd = "cd " + std::string(dir) + " && OUT=" + dir + "/out && PYTHON3='" + PYTHON3 + "' && (" +
                            make + ") >/dev/null 2>&1";
    std::string bytes;
    if (std::system(cmd.c_str()) == 0) bytes = carver_test::slurp(std::string(dir) + "/out");
    std::filesystem::remove_all(dir);
    return bytes;
}

const char* const make_pdf =
    "printf '%%!PS\\n/Helvetica findfont 20 scalefont setfont\\n72 700 moveto (Crafted) show showpage\\n' > in.ps && "
    "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=$OUT in.ps";
const char* const make_zip =
    "\"$PYTHON3\" -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); "
    "z.writestr('a.txt','alpha '*400); z.writestr('b/c.txt','beta '*300); z.close()\" $OUT";
const char* const make_tiff = "convert -size 64x40 plasma:fractal -compress lzw tif:$OUT";
const char* const make_doc =
    "head -c 9000 /dev/urandom > WordDocument && head -c 5000 /dev/urandom > 1Table && "
    "gsf createole $OUT WordDocument 1Table";

TEST(CraftedRegions, GenuineFilesAroundWholeAndCraftedStartsAsTheirStructureSays) {
    struct kase {
        const char* name;
        const char* make;
        std::vector<std::string> kinds;  // the format's kinds
        std::function<std::vector<uint8_t>(size_t)> region;
        bool region_is_one_file;  // the first crafted start is a file to the region's end
    };
    const kase cases[] = {
        {"pdf without %%EOF", make_pdf, {"pdf"}, [](size_t n) { return carver_test::crafted_pdf(n); }, false},
        {"zip of local entries only",
         make_zip,
         {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp"},
         [](size_t n) { return carver_test::crafted_zip(n); },
         false},
        {"tiff chained to itself",
         make_tiff,
         {"tif", "cr2", "nef", "arw", "dng"},
         [](size_t n) { return carver_test::crafted_tiff(n); },
         true},
        {"tiff with mismatched counts",
         make_tiff,
         {"tif", "cr2", "nef", "arw", "dng"},
         [](size_t n) { return carver_test::crafted_tiff(n, true); },
         false},
        {"ole2 with a looping DIFAT",
         make_doc,
         {"doc", "xls", "ppt", "msg"},
         [](size_t n) { return carver_test::crafted_ole2(n); },
         false},
    };
    constexpr size_t region_bytes = 256u << 10;
    std::mt19937_64 rng(5);
    for (const kase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string genuine = made_by(c.make);
        ASSERT_GT(genuine.size(), 100u) << "the tool made nothing";
        // [genuine][random to 512][crafted region][genuine][random]: the
        // crafted zip chain runs straight into the second file's entries.
        memory_reader r;
        const auto append_random = [&](size_t n) {
            for (size_t i = 0; i < n; ++i) r.data.push_back(uint8_t(rng()));
        };
        r.data.assign(genuine.begin(), genuine.end());
        append_random((512 - r.data.size() % 512) % 512 + 512);
        const uint64_t region_at = r.data.size();
        const std::vector<uint8_t> region = c.region(region_bytes);
        r.data.insert(r.data.end(), region.begin(), region.end());
        const uint64_t second_at = r.data.size();
        r.data.insert(r.data.end(), genuine.begin(), genuine.end());
        append_random(64u << 10);

        bool first = false, second = false, region_file = false;
        for (const carver::carve_hit& h : carver_test::carve_all(r)) {
            if (std::find(c.kinds.begin(), c.kinds.end(), h.kind_name) == c.kinds.end()) continue;
            if (h.offset == 0) first = h.size == genuine.size();
            else if (h.offset == second_at) second = h.size == genuine.size();
            else if (h.offset == region_at && c.region_is_one_file) region_file = h.size == region_bytes;
            else ADD_FAILURE() << h.kind_name << " at " << h.offset << " size " << h.size;
        }
        EXPECT_TRUE(first) << "the genuine file before the region, whole";
        EXPECT_TRUE(second) << "the genuine file after the region, whole";
        EXPECT_EQ(region_file, c.region_is_one_file);
    }
}

}  // namespace
