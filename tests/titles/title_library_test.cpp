// Titles and PDF pages from documents written at test time, and hostile bytes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/titles/title_library.h"
#include "tests/titles/document_makers.h"

namespace {

// Builds small PDF, OLE2 and OOXML documents as byte strings, hands them to the title library, and
// checks the titles, page counts and PNG pictures that come back. Title checks go through
// title_of, which turns the library's pointer into a value holding the text and whether one was
// found. Page pictures belong to the caller and are given back with KVTITLE_FREE. The last test
// feeds in cut, blank and randomly damaged input, where staying within bounds matters more than
// the answer.
struct titled {
    std::u16string text;
    bool found = false;
};

titled title_of(const std::string& bytes, const char* ext) {
    // The output buffer is static and shared by every call. The text is copied into the result, so
    // a later call cannot change a title already returned.
    static std::vector<char> out(title_output_size);
    const char16_t* t = extract_title_bytype(bytes.data(), static_cast<uint32_t>(bytes.size()), ext, out.data());
    return t ? titled{t, true} : titled{};
}

TEST(TitleLibrary, SupportedKinds) {
    KVTITLE_Init();
    for (const char* ext : {"pdf", "doc", "xls", "ppt", "docx", "xlsx", "pptx", "PDF"})
        EXPECT_TRUE(KVTITLE_issupport(ext)) << ext;
    for (const char* ext : {"jpg", "", "zip", "txt"}) EXPECT_FALSE(KVTITLE_issupport(ext)) << ext;
    EXPECT_FALSE(KVTITLE_issupport(nullptr));
}

TEST(TitleLibrary, TitlesOfRealDocuments) {
    KVTITLE_Init();
    EXPECT_EQ(title_of(make_pdf("Annual report", 1), "pdf").text, u"Annual report");
    // An empty title counts as not found; it does not come back as found with empty text.
    EXPECT_FALSE(title_of(make_pdf("", 1), "pdf").found);
    EXPECT_EQ(title_of(make_ole2_with_title("Quarterly figures"), "doc").text, u"Quarterly figures");
    EXPECT_EQ(title_of(make_docx_with_title("  Annual report "), "docx").text, u"  Annual report ");
    EXPECT_EQ(title_of(make_docx_with_title("Bericht &amp; Plan"), "docx").text, u"Bericht & Plan");
    // The kind named by the extension decides how the bytes are read.
    EXPECT_FALSE(title_of(make_docx_with_title("x"), "pdf").found);
    EXPECT_FALSE(title_of("just some text, not a document", "docx").found);
}

TEST(TitleLibrary, PdfPagesAsPictures) {
    const std::string pdf = make_pdf("Five", 5);
    EXPECT_EQ(get_pdf_page_count(pdf.data(), static_cast<uint32_t>(pdf.size())), 5u);
    uint32_t size = 0;
    void* png = pdf_to_png_into_mem(pdf.data(), static_cast<uint32_t>(pdf.size()), 1, 0.5, &size);
    ASSERT_NE(png, nullptr);
    ASSERT_GT(size, 100u);
    EXPECT_EQ(std::string(static_cast<const char*>(png), 4), "\x89PNG");
    // 612x792 points at half scale.
    const auto* b = static_cast<const unsigned char*>(png);
    // A PNG stores its width in bytes 16 to 19, high byte first: 0, 0, 1, 50 gives 256 + 50 = 306,
    // half of 612.
    EXPECT_EQ((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19], 306);
    KVTITLE_FREE(png);
    // Pages count from 0, so 5 is one past the last of five. The size left by the earlier call
    // must go back to 0.
    EXPECT_EQ(pdf_to_png_into_mem(pdf.data(), static_cast<uint32_t>(pdf.size()), 5, 1.0, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(TitleLibrary, HostileBytesFailCleanly) {
    const std::string pdf = make_pdf("Cut", 2);
    std::vector<std::string> inputs = {pdf.substr(0, pdf.size() / 2), std::string(4096, '\0'), "%PDF-1.4\n"};
    // The fixed seed gives the same damaged inputs on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 30; ++i) {
        std::string mutated = pdf;
        for (int k = 0; k < 8; ++k) mutated[rng() % mutated.size()] = static_cast<char>(rng());
        inputs.push_back(mutated);
    }
    for (const auto& in : inputs) {
        const auto n = static_cast<uint32_t>(in.size());
        title_of(in, "pdf");
        title_of(in, "doc");
        title_of(in, "docx");
        const uint32_t pages = get_pdf_page_count(in.data(), n);
        uint32_t size = 0;
        if (void* png = pdf_to_png_into_mem(in.data(), n, 0, 1.0, &size)) KVTITLE_FREE(png);
        // The source has two pages, and damage must never make the count larger.
        EXPECT_LE(pages, 2u);
    }
    EXPECT_EQ(get_pdf_page_count(nullptr, 10), 0u);
    EXPECT_EQ(get_pdf_page_count(pdf.data(), title_input_limit), 0u);
}

}  // namespace
