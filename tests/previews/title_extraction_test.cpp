// Deep-scan hits named after their titles: documents written at test time
// into a FAT image, read back through the tags pair.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "main/scan/title_extraction.h"
#include "main/store/file_node.h"
#include "main/store/path_functions.h"
#include "platform/titles/title_library.h"
#include "tests/previews/previews_fixture.h"
#include "tests/titles/document_makers.h"

namespace {

using namespace std::chrono_literals;

// Stands in for the catalogue: hit records by handle, and what the
// callback filed.
struct hits {
    std::mutex m;
    std::condition_variable changed;
    std::map<int32_t, file_node> stored;
    std::vector<file_node> filed;
    int decoded = 0;

    void install() {
        install_title_record_source({[this](int32_t h, file_node& r) {
                                         std::lock_guard<std::mutex> lock(m);
                                         ++decoded;
                                         auto it = stored.find(h);
                                         if (it == stored.end()) return false;
                                         r = it->second;
                                         return true;
                                     },
                                     &get_file_ext, [] { return std::u16string(u"//4. Titled"); }});
    }
    title_callback callback() {
        return [this](file_node& r) {
            std::lock_guard<std::mutex> lock(m);
            filed.push_back(r);
            changed.notify_all();
        };
    }
    int decoded_count() {
        std::lock_guard<std::mutex> lock(m);
        return decoded;
    }
};

class TitleExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        KVTITLE_Init();
        docx_annual = make_docx_with_title("  Annual report ");
        docx_upper = make_docx_with_title("Report.DOCX");
        pdf_plan = make_pdf("Plan 2.0 final", 2);
        pdf_untitled = make_pdf("", 1);
        docx_spaces = make_docx_with_title("   ");
        ole2 = make_ole2_with_title("Quarterly figures");
        tail_docx = make_docx_with_title("Last in the image");
        image = make_fat_image("titles.img",
                               {{"annual.docx", docx_annual},
                                {"upper.docx", docx_upper},
                                {"plan.pdf", pdf_plan},
                                {"untitled.pdf", pdf_untitled},
                                {"spaces.docx", docx_spaces},
                                {"figures.doc", ole2},
                                {"notes.txt", std::string(3000, 'n')}},
                               tail_docx);
        listed = list_image(image, tags_pair());
    }

    void SetUp() override {
        ASSERT_TRUE(listed) << "the tags pair does not list " << image.path;
        ASSERT_EQ(image.offsets.size(), 8u);
        h.install();
    }
    void TearDown() override {
        stop_title_extraction();
        install_title_record_source({});
    }

    // A raw hit of the image whose bytes are the file's.
    file_node hit(const std::string& file, const std::u16string& ext, uint64_t size) {
        file_node r;
        r.key = ++next_handle;
        r.disk = image.disk;
        r.part = image.part;
        r.name = ext + u"_1";
        r.ext = ext;
        r.size = size;
        r.from = 3;
        r.inode = static_cast<uint64_t>(-1);
        r.img_offset = image.offsets.at(file);
        h.stored[r.key] = r;
        return r;
    }

    // Runs one extraction over the records, in order, and stops it.
    void extract(const std::vector<file_node>& records) {
        start_title_extraction(h.callback());
        for (const auto& r : records) queue_title_extraction(r.key);
        stop_title_extraction();
    }

    static inline std::string docx_annual, docx_upper, pdf_plan, pdf_untitled, docx_spaces, ole2, tail_docx;
    static inline fat_image image;
    static inline bool listed = false;
    hits h;
    int32_t next_handle = 0;
};

TEST_F(TitleExtraction, TitledCopiesNamedAndFiledByExtension) {
    struct row {
        const char* file;
        std::u16string ext;
        uint64_t size;
        std::u16string name;  // empty: no copy
        std::u16string folder;
    };
    const row rows[] = {
        {"annual.docx", u"docx", docx_annual.size(), u"Annual report.docx", u"docx"},
        {"upper.docx", u"docx", docx_upper.size(), u"Report.DOCX", u"docx"},
        {"plan.pdf", u"pdf", pdf_plan.size(), u"Plan 2.0 final.pdf", u"pdf"},
        {"figures.doc", u"doc", ole2.size(), u"Quarterly figures.doc", u"doc"},
        {"untitled.pdf", u"pdf", pdf_untitled.size(), u"", u""},
        {"spaces.docx", u"docx", docx_spaces.size(), u"", u""},
        // A text file has no title, and a type the library does not know is
        // never read.
        {"notes.txt", u"txt", 3000, u"", u""},
        {"annual.docx", u"jpg", docx_annual.size(), u"", u""},
    };
    std::vector<file_node> records;
    for (const auto& r : rows) records.push_back(hit(r.file, r.ext, r.size));
    extract(records);

    std::map<std::u16string, file_node> by_name;
    for (const auto& f : h.filed) by_name[f.name] = f;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (rows[i].name.empty()) continue;
        ++expected;
        auto it = by_name.find(rows[i].name);
        ASSERT_NE(it, by_name.end()) << rows[i].file;
        file_node want = records[i];
        want.name = rows[i].name;
        want.path = u"//4. Titled/" + rows[i].folder;
        // Every other field stays as stored.
        EXPECT_EQ(it->second, want) << rows[i].file;
    }
    EXPECT_EQ(h.filed.size(), expected);
}

TEST_F(TitleExtraction, SizesAtTheLimitAreNeverReadAndShortReadsPassWhatWasRead) {
    // The docx at the very end of the image claims 192 KiB more than the
    // disk holds: its title is found only when the library gets just the
    // bytes read (its directory is looked for at the end of the input).
    const file_node big = hit("plan.pdf", u"pdf", title_input_limit);
    const file_node tail = hit("$tail", u"docx", tail_docx.size() + (192 << 10));
    const file_node missing = [&] {
        file_node r = hit("plan.pdf", u"pdf", pdf_plan.size());
        r.disk = 999;  // nothing is read
        h.stored[r.key] = r;
        return r;
    }();
    // The first record fills the buffer, so stale bytes would follow the tail's.
    extract({hit("annual.docx", u"docx", docx_annual.size()), big, missing, tail});
    ASSERT_EQ(h.filed.size(), 2u);
    EXPECT_EQ(h.filed[0].name, u"Annual report.docx");
    EXPECT_EQ(h.filed[1].name, u"Last in the image.docx");
    EXPECT_EQ(h.filed[1].size, tail.size);
}

TEST_F(TitleExtraction, AStopHandlesEveryQueuedHitThenEnds) {
    std::vector<file_node> records;
    for (int i = 0; i < 10; ++i) records.push_back(hit("plan.pdf", u"pdf", pdf_plan.size()));
    start_title_extraction(h.callback());
    EXPECT_TRUE(title_extraction_running());
    for (const auto& r : records) queue_title_extraction(r.key);
    stop_title_extraction();
    EXPECT_FALSE(title_extraction_running());
    EXPECT_EQ(h.filed.size(), 10u);
    // Unknown handles are skipped without ending the thread.
    start_title_extraction(h.callback());
    queue_title_extraction(12345);
    queue_title_extraction(records[0].key);
    stop_title_extraction();
    EXPECT_EQ(h.filed.size(), 11u);
}

TEST_F(TitleExtraction, PausedThreadTakesNothingAndAStopStillEndsIt) {
    std::vector<file_node> records;
    for (int i = 0; i < 3; ++i) records.push_back(hit("annual.docx", u"docx", docx_annual.size()));
    start_title_extraction(h.callback());
    pause_title_extraction(true);
    for (const auto& r : records) queue_title_extraction(r.key);
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(h.decoded_count(), 0);

    // Still paused: the stop must end the thread, which finishes the queue.
    std::thread stopper([] { stop_title_extraction(); });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (title_extraction_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    const bool ended = !title_extraction_running();
    stopper.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(h.filed.size(), 3u);

    // Pause then resume: the queue goes on.
    start_title_extraction(h.callback());
    pause_title_extraction(true);
    queue_title_extraction(records[0].key);
    pause_title_extraction(false);
    {
        std::unique_lock<std::mutex> lock(h.m);
        EXPECT_TRUE(h.changed.wait_for(lock, 60s, [&] { return h.filed.size() == 4; }));
    }
    stop_title_extraction();
}

TEST(TitleNames, TitlesBecomeNames) {
    struct row {
        std::u16string title, ext, name;
    };
    const row rows[] = {
        {u"  Annual report ", u"docx", u"Annual report.docx"},
        {u"Report.DOCX", u"docx", u"Report.DOCX"},
        {u"Plan 2.0 final", u"pdf", u"Plan 2.0 final.pdf"},
        {u"   ", u"pdf", u""},
        {u"", u"pdf", u""},
        {u"\u3000Memo\u3000", u"doc", u"\u3000Memo\u3000.doc"},  // only U+0020 is trimmed
        {u"Budget.XLSX ", u"xlsx", u"Budget.XLSX"},
        {u"a/b.pdf", u"pdf", u"a/b.pdf"},
        {u"R\u00C9SUM\u00C9.PDF", u"pdf", u"R\u00C9SUM\u00C9.PDF"},
        {u"Notes.Pdf", u"docx", u"Notes.Pdf.docx"},
    };
    for (const auto& r : rows) EXPECT_EQ(titled_name(r.title, r.ext, &get_file_ext), r.name);
}

}  // namespace
