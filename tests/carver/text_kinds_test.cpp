// Text files have no magic: where a text file starts and ends, and which of
// txt, html, xml, csv and json it is, comes from the bytes alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "tests/carver/carver_test_support.h"

namespace {

using namespace carver_test;

// The text at 4096 in an otherwise zeroed image, followed by `after`.
memory_reader image_with(const std::string& text, const std::string& after = "") {
    // Callers must keep text and after together within the 12288 bytes between 4096 and the end of
    // the image. With no after, the zeros behind the text are what marks its end.
    memory_reader r;
    r.data.assign(16384, 0);
    std::memcpy(r.data.data() + 4096, text.data(), text.size());
    std::memcpy(r.data.data() + 4096 + text.size(), after.data(), after.size());
    return r;
}

// The expected size comes from text alone; after only supplies the bytes that follow it.
struct text_case {
    const char* name;
    std::string text;
    const char* kind;  // nullptr: nothing may be found
    std::string after = "";
};

TEST(TextKinds, KindAndEndComeFromTheBytes) {
    // Only the second line holds a comma, so the rows differ in their number of columns and the
    // expected kind is txt, not csv.
    const std::string lines = "first line of notes\nsecond line, with a comma\n";
    const text_case cases[] = {
        {"plain", lines, "txt"},
        {"utf8", "Grüße aus Köln, 東京 und Zürich\nnoch eine Zeile\n", "txt"},
        {"json object", "{\"items\": [1, 2, {\"a\": \"}\"}]}\n", "json"},
        {"json array", "[{\"id\": 1}, {\"id\": 2}, {\"id\": 3}]", "json"},
        {"unbalanced json is text", "{\"items\": [1, 2, 3, 4, 5, 6, 7]\n", "txt"},
        {"csv commas", "name,size\nalpha,1\nbeta,\"2,5\"\n", "csv"},
        {"csv semicolons", "a;b;c\n1;2;3\n4;5;6\n7;8;9\n", "csv"},
        {"ragged rows are text", "a,b\n1,2,3\nfour five six\n", "txt"},
        {"xml", "<?xml version=\"1.0\"?>\n<items><i>1</i></items>\n", "xml"},
        {"html", "<!DOCTYPE html>\n<html><body><p>hi</p></body></html>\n", "html"},
        {"html without doctype", "  <HTML><body>a page of text</body></HTML>\n", "html"},
        {"too short", "hi there\n", nullptr},
        {"ends in foreign bytes", lines, nullptr, std::string("\x01\x9C\xFF\x10", 4)},
        {"a lone zero amid other data", lines, nullptr, std::string("\0\x90\x90\x90", 4)},
        {"broken utf-8", "text before a bad sequence \xC3\x28 and after\n", nullptr},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hits = carve_all(image_with(c.text, c.after));
        if (!c.kind) {
            // gtest builds the message only when the check fails, so front() is reached only with
            // a hit present.
            EXPECT_TRUE(hits.empty()) << hits.front().kind_name;
            continue;
        }
        // ASSERT leaves the test here, because the checks below read hits[0].
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].offset, 4096u);
        // Sizes are in bytes, so the utf8 case counts more than its characters, and a closing
        // newline belongs to the file.
        EXPECT_EQ(hits[0].size, c.text.size());
        EXPECT_EQ(hits[0].kind_name, c.kind);
    }
}

TEST(TextKinds, TextRunningAcrossSectorsIsOneFile) {
    // Each line has 45 bytes, so the loop stops at 67 lines, or 3015 bytes: the run covers 4096 up
    // to 7111.
    std::string text;
    while (text.size() < 3000) text += "a long running log line that crosses sectors\n";
    auto hits = carve_all(image_with(text));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].offset, 4096u);
    EXPECT_EQ(hits[0].size, text.size());
    // Starting the scan inside the run does not make its middle a file.
    memory_reader r = image_with(text);
    std::vector<carver::carve_hit> inner;
    carver::carve_progress progress;
    std::atomic<bool> stop{false};
    // The scan begins at 5120, inside the run, where the bytes taken alone would look like a text
    // file.
    carver::carve(
        r, 4096 + 1024, 8192, {}, [&](const carver::carve_hit& h) { inner.push_back(h); }, progress, stop);
    EXPECT_TRUE(inner.empty());
}

}  // namespace
