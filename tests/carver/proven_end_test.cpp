// A file's end is proven by its own structure where it stores offsets: a
// PDF's startxref, counted from where the file began, must land on a
// cross-reference table whose entries point at their objects or on a
// cross-reference stream; a ZIP's zip64 end records must describe the
// central directory. And a PDF longer than PDFs usually are hides no proven
// file inside it, while a file inside an ordinary PDF stays part of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"

namespace {

using namespace carver_test;

constexpr uint64_t at = 4096;

// `file` at 4096 in a zeroed image with room behind it.
memory_reader image_with(const std::string& file, size_t room = 1u << 20) {
    memory_reader r;
    r.data.assign(at + file.size() + room, 0);
    std::memcpy(r.data.data() + at, file.data(), file.size());
    return r;
}

// Two pages written by ghostscript (a cross-reference table), the same
// rewritten by qpdf with object streams (a cross-reference stream), and a
// ZIP that zip writes with zip64 end records.
class ProvenEnds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/carver-pdf-test-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/a.ps") << "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                         "72 700 moveto (Page one) show showpage\n"
                                         "72 700 moveto (Page two) show showpage\n";
        const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + dir_ +
                                "/table.pdf " + dir_ + "/a.ps && qpdf --object-streams=generate " + dir_ +
                                "/table.pdf " + dir_ + "/stream.pdf && cd " + dir_ + " && zip -q -fz zip64.zip a.ps";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        table_ = slurp(dir_ + "/table.pdf");
        stream_ = slurp(dir_ + "/stream.pdf");
        zip64_ = slurp(dir_ + "/zip64.zip");
        ASSERT_NE(stream_.find("/Type /XRef"), std::string::npos);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
    static inline std::string dir_, table_, stream_, zip64_;
};

// The file with its last startxref set to `offset`.
std::string with_startxref(std::string pdf, uint64_t offset) {
    size_t k = pdf.rfind("startxref");
    size_t from = pdf.find_first_of("0123456789", k);
    size_t to = pdf.find_first_not_of("0123456789", from);
    return pdf.replace(from, to - from, std::to_string(offset));
}

// The file with every offset of its cross-reference table moved by `delta`.
std::string with_table_moved(std::string pdf, long delta) {
    const std::regex entry("(\\d{10}) (\\d{5}) n");
    std::string out;
    auto tail = pdf.cbegin();
    for (std::sregex_iterator it(pdf.begin(), pdf.end(), entry), end; it != end; ++it) {
        out.append(tail, (*it)[0].first);
        char moved[24];
        std::snprintf(moved, sizeof moved, "%010ld", std::stol((*it)[1].str()) + delta);
        out += std::string(moved) + " " + (*it)[2].str() + " n";
        tail = (*it)[0].second;
    }
    return out.append(tail, pdf.cend());
}

TEST_F(ProvenEnds, APdfEndCountsOnlyWhereStartxrefLandsOnTheCrossReference) {
    // The first object after the header that is no cross-reference stream.
    std::smatch m;
    const std::regex object("\n(\\d+ 0 obj[^/]*/(Type /[A-Za-z]+)?)");
    ASSERT_TRUE(std::regex_search(stream_, m, object));
    ASSERT_NE(m[2].str(), "Type /XRef");
    const size_t ordinary = static_cast<size_t>(m.position(1));
    struct pdf_case {
        const char* name;
        std::string file;
        bool found;
    } cases[] = {
        {"cross-reference table", table_, true},
        {"cross-reference stream", stream_, true},
        {"startxref on an ordinary object", with_startxref(stream_, ordinary), false},
        {"table entries that disagree with the start", with_table_moved(table_, 512), false},
    };
    for (const pdf_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hits = carve_all(image_with(c.file));
        if (!c.found) {
            for (const auto& h : hits) EXPECT_NE(h.kind_name, "pdf") << h.offset << " size " << h.size;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].kind_name, "pdf");
        EXPECT_EQ(hits[0].offset, at);
        EXPECT_EQ(hits[0].size, c.file.size());
    }
}

TEST_F(ProvenEnds, AZipEndCountsOnlyWhereItsZip64RecordsDescribeTheDirectory) {
    const size_t end64 = zip64_.rfind("PK\x06\x06");
    const size_t locator = zip64_.rfind("PK\x06\x07");
    ASSERT_NE(end64, std::string::npos);
    ASSERT_NE(locator, std::string::npos);
    auto moved = [&](size_t field) {
        std::string z = zip64_;
        z[field] = static_cast<char>(z[field] + 0x10);
        return z;
    };
    struct zip_case {
        const char* name;
        std::string file;
        bool found;
    } cases[] = {
        {"as written", zip64_, true},
        {"directory offset elsewhere", moved(end64 + 48), false},
        {"directory size elsewhere", moved(end64 + 40), false},
        {"locator pointing elsewhere", moved(locator + 8), false},
    };
    for (const zip_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hits = carve_all(image_with(c.file));
        if (!c.found) {
            for (const auto& h : hits) EXPECT_NE(h.kind_name, "zip") << h.offset << " size " << h.size;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].kind_name, "zip");
        EXPECT_EQ(hits[0].offset, at);
        EXPECT_EQ(hits[0].size, c.file.size());
    }
}

// A PDF of `streams` streams of `stream_size` bytes each, with a PNG inside
// the first stream at a sector boundary of the file; `png_at` is set to it.
std::string pdf_holding_png(size_t streams, size_t stream_size, uint64_t& png_at) {
    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    for (size_t s = 0; s < streams; ++s) {
        std::string data(stream_size, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0x80 + i % 127);
        std::string head = "<< /Length " + std::to_string(stream_size) + " >>\nstream\n";
        if (s == 0) {
            size_t data_at = out.size() + std::to_string(offsets.size() + 1).size() + 7 + head.size();
            size_t inside = (data_at + 1023) / 512 * 512 - data_at;
            data.replace(inside, tiny_png().size(), tiny_png());
            png_at = at + data_at + inside;
        }
        object(head + data + "\nendstream");
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char e[21];
        std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
        out += e;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST(PdfLength, AFarTooLongPdfIsCutByAProvenFileInsideWhileAnOrdinaryOneKeepsIt) {
    struct length_case {
        const char* name;
        size_t streams, stream_size;
        bool cut;
    } cases[] = {
        {"ordinary PDF embedding a picture", 3, 64u << 10, false},
        {"PDF far past the usual length", 72, 1u << 20, true},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t png_at = 0;
        const std::string pdf = pdf_holding_png(c.streams, c.stream_size, png_at);
        auto hits = carve_all(image_with(pdf, 64u << 10));
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].kind_name, "pdf");
        EXPECT_EQ(hits[0].offset, at);
        if (!c.cut) {
            EXPECT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].size, pdf.size());
            continue;
        }
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0].size, png_at - at);
        ASSERT_EQ(hits[0].runs.size(), 1u);
        EXPECT_EQ(hits[0].runs[0].last, png_at - 1);
        EXPECT_EQ(hits[1].kind_name, "png");
        EXPECT_EQ(hits[1].offset, png_at);
        EXPECT_EQ(hits[1].size, tiny_png().size());
    }
}

}  // namespace
