// The preview cache, the preload answers over files read by path and from
// a FAT image through the viewer pair, and the text replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "main/disks/engine_pairs.h"
#include "main/preview/preview_cache.h"
#include "main/preview/preview_preload.h"
#include "main/shell/frame.h"
#include "main/shell/lang.h"
#include "main/shell/preview_natives.h"
#include "tests/previews/previews_fixture.h"
#include "tests/titles/document_makers.h"

namespace {

using namespace std::chrono_literals;
using kit::value;

std::string file_with(const std::string& name, const std::string& bytes) {
    const std::string path = scratch_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A found-file row of a file read by its path, as the pages pass it.
value path_row(const std::string& key, const std::string& path, uint64_t size) {
    value row = value::map();
    row.set_item("key", value::from_utf8(key));
    row.set_item("disk", value::integer(-1));
    row.set_item("part", value::integer(-1));
    row.set_item("from", value::integer(4));
    row.set_item("size", value::from_utf8(std::to_string(size)));
    row.set_item("inode", value::from_utf8("18446744073709551614"));
    row.set_item("img_offset", value::from_utf8("0"));
    row.set_item("src", value::from_utf8(path));
    return row;
}

preview_record path_record(const std::string& key, const std::string& bytes) {
    return preview_record_of(path_row(key, file_with(key + ".bin", bytes), bytes.size()));
}

class Previews : public ::testing::Test {
protected:
    void SetUp() override { clear_cached_resources(); }
    void TearDown() override { clear_cached_resources(); }
};

TEST_F(Previews, ResourcesReadByPath) {
    struct row {
        const char* what;
        std::string bytes;
        uint64_t size;  // the row's size
        std::string answer;
        std::size_t cached;
    };
    const std::string big(preview_block_limit + 1, 'b');
    const row rows[] = {
        {"text", "hello preview", 13, "k1", 13},
        {"size 0", "", 0, "invalid", 0},
        {"10 MiB + 1 is cut to 10 MiB", big, big.size(), "k3", preview_block_limit},
        {"only 0xCC", std::string(4096, '\xCC'), 4096, "invalid", 4096},
        {"only 0xCD", std::string(10, '\xCD'), 10, "invalid", 10},
        {"0xCC then text", std::string(10, '\xCC') + "x", 11, "k6", 11},
        // The row claims more than the file holds: only what was read counts.
        {"short file", "abc", 1000, "k7", 3},
    };
    int n = 0;
    for (const auto& r : rows) {
        const std::string key = "k" + std::to_string(++n);
        preview_record rec = preview_record_of(path_row(key, file_with(key + ".bin", r.bytes), r.size));
        EXPECT_EQ(preload_resource(rec), r.answer) << r.what;
        auto cached = get_cached_resource(key);
        ASSERT_TRUE(cached) << r.what;
        EXPECT_EQ(cached->size(), r.cached) << r.what;
        EXPECT_EQ(*cached, r.bytes.substr(0, r.cached)) << r.what;
    }
}

TEST_F(Previews, AFailedReadLeavesNoStaleBytes) {
    const std::string path = file_with("stale.txt", "first contents");
    preview_record rec = preview_record_of(path_row("s", path, 14));
    ASSERT_EQ(preload_resource(rec), "s");
    std::filesystem::remove(path);
    EXPECT_EQ(preload_resource(rec), "invalid");
    auto cached = get_cached_resource("s");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->empty());
}

TEST_F(Previews, EntriesKeepTheirPlaceUntilCleared) {
    const preview_record rec = path_record("same", "same bytes");
    ASSERT_EQ(preload_resource(rec), "same");
    const preview_slot first = reserve_cached_resource("same", 99);
    ASSERT_EQ(preload_resource(rec), "same");
    const preview_slot again = reserve_cached_resource("same", 5);
    EXPECT_EQ(first.entry, again.entry);
    EXPECT_EQ(first.index, again.index);
    EXPECT_EQ(again.capacity, 10u);

    // A clear while a reader still fills a block: the block stays the
    // reader's, and its late bytes do not come back as the key's.
    const preview_slot filling = reserve_cached_resource("late", 100);
    clear_cached_resources();
    EXPECT_EQ(get_cached_resource("same"), nullptr);
    fill_cached_resource(filling, std::string(100, 'L'));
    EXPECT_EQ(get_cached_resource("late"), nullptr);
    // Preloading again after the clear makes a fresh entry.
    ASSERT_EQ(preload_resource(rec), "same");
    EXPECT_NE(reserve_cached_resource("same", 10).entry, first.entry);
}

TEST_F(Previews, HeldBytesOutliveAClear) {
    put_cached_resource("held", "picture bytes");
    auto held = get_cached_resource("held");
    clear_cached_resources();
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, "picture bytes");
}

TEST_F(Previews, ReadersFillersAndClearsAtOnce) {
    // Every key's bytes are known: whatever a reader sees is either nothing
    // or exactly those bytes, never a block half filled or freed.
    std::vector<std::string> contents;
    std::vector<preview_record> records;
    for (int i = 0; i < 4; ++i) {
        contents.push_back(std::string(200000 + i * 1000, static_cast<char>('a' + i)));
        records.push_back(path_record("c" + std::to_string(i), contents.back()));
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 40; ++n) {
                const std::string answer = preload_resource(records[(t + n) % 4]);
                if (answer != records[(t + n) % 4].key) ++bad;
            }
        });
    std::thread clearer([&] {
        while (!done) {
            clear_cached_resources();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread reader([&] {
        while (!done)
            for (int i = 0; i < 4; ++i)
                if (auto b = get_cached_resource("c" + std::to_string(i)); b && !b->empty() && *b != contents[i]) ++bad;
    });
    for (auto& t : threads) t.join();
    done = true;
    clearer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(Previews, PdfPagesAsPictures) {
    struct row {
        const char* key;
        int pages;
        std::string answer;
    };
    const row rows[] = {{"five", 5, "five:2:5"}, {"two", 2, "two:2:2"}, {"one", 1, "one:1:1"}};
    for (const auto& r : rows) {
        EXPECT_EQ(preload_pdf(path_record(r.key, make_pdf("Doc", r.pages))), r.answer);
        const int drawn = r.pages < 2 ? r.pages : 2;
        for (int i = 0; i < 6; ++i) {
            auto page = get_cached_resource(std::string(r.key) + ":" + std::to_string(i));
            if (i < drawn) {
                ASSERT_TRUE(page) << r.key << i;
                EXPECT_EQ(page->substr(1, 3), "PNG");
            } else {
                EXPECT_EQ(page, nullptr) << r.key << i;
            }
        }
    }
    EXPECT_EQ(preload_pdf(path_record("notpdf", "not a pdf at all")), "notpdf:0:0");
    EXPECT_EQ(preload_pdf(preview_record_of(path_row("gone", scratch_dir() + "/missing.pdf", 100))), "gone:0:0");
}

TEST_F(Previews, FoundFilesOfAnImageThroughTheViewerPair) {
    const std::string text = "a text file on a FAT volume\n";
    const std::string pdf = make_pdf("On disk", 3);
    fat_image image = make_fat_image("viewer.img", {{"note.txt", text}, {"doc.pdf", pdf}});
    ASSERT_TRUE(list_image(image, viewer_pair()));
    auto raw_row = [&](const std::string& key, const std::string& file, uint64_t size, int disk) {
        value row = value::map();
        row.set_item("key", value::from_utf8(key));
        row.set_item("disk", value::integer(disk));
        row.set_item("part", value::integer(image.part));
        row.set_item("from", value::integer(3));
        row.set_item("size", value::from_utf8(std::to_string(size)));
        row.set_item("img_offset", value::from_utf8(std::to_string(image.offsets.at(file))));
        return preview_record_of(row);
    };
    EXPECT_EQ(preload_resource(raw_row("r1", "note.txt", text.size(), image.disk)), "r1");
    EXPECT_EQ(*get_cached_resource("r1"), text);
    EXPECT_EQ(preload_pdf(raw_row("r2", "doc.pdf", pdf.size(), image.disk)), "r2:2:3");
    EXPECT_TRUE(get_cached_resource("r2:1"));
    // A disk the viewer pair does not list caches nothing.
    EXPECT_EQ(preload_resource(raw_row("r3", "note.txt", text.size(), 4096)), "invalid");
    EXPECT_EQ(get_cached_resource("r3"), nullptr);
    EXPECT_EQ(preload_resource(raw_row("r4", "note.txt", text.size(), -1)), "invalid");
}

TEST(PreviewText, CutsAtCharacterBoundariesWithANote) {
    const std::string note = "......[" + lang::translate8("NAV_PRETIPS") + "]";
    const std::string six = std::string(5119, 'a') + "\xE4\xBD\xA0" + "tail";  // 你 across byte 5120
    struct row {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const row rows[] = {
        {"6000 ASCII", std::string(6000, 'x'), std::string(5120, 'x') + note},
        {"exactly 5120", std::string(5120, 'y'), std::string(5120, 'y')},
        {"character across the cut", six, std::string(5119, 'a') + note},
        {"two zero bytes first", std::string("\0\0text", 6), ""},
        {"zero in the middle", std::string("abc\0def", 7), "abc"},
        {"invalid bytes",
         "a\xFF"
         "b",
         "a?b"},
    };
    for (const auto& r : rows) EXPECT_EQ(preview_text(r.bytes), r.text) << r.what;
    // Whatever is cut, the reply is valid UTF-8 (nothing replaced at the cut).
    std::string chinese;
    for (int i = 0; i < 3000; ++i) chinese += "\xE6\x96\x87";  // 文
    const std::string t = preview_text(chinese);
    EXPECT_EQ(t.substr(0, 5118), chinese.substr(0, 5118));
    EXPECT_EQ(t.substr(5118), note);
}

class Collect : public kit::function_handle {
public:
    void call(std::vector<value> args) override {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(std::move(args));
        seen.notify_all();
    }
    bool wait(std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        // A minute: far beyond what a loaded machine needs; the wait ends when they came.
        return seen.wait_for(lock, 60s, [&] { return calls.size() >= n; });
    }
    std::mutex m;
    std::condition_variable seen;
    std::vector<std::vector<value>> calls;
};

TEST_F(Previews, NativesAnswerWithTheRequestsKey) {
    frame f({"restomel"});
    auto cb = std::make_shared<Collect>();
    const value fn = value::function(cb);
    const std::string text_path = file_with("native.txt", "native text \xE4\xBD\xA0");
    const std::string pdf_path = file_with("native.pdf", make_pdf("N", 3));
    EXPECT_EQ(native_preload_resource_async(f, {path_row("n1", text_path, 15), fn}).to_utf8(), "");
    ASSERT_TRUE(cb->wait(1));
    EXPECT_EQ(native_preload_pdf_async(f, {path_row("n2", pdf_path, 100000), fn}).to_utf8(), "");
    ASSERT_TRUE(cb->wait(2));
    EXPECT_EQ(native_preload_resource_async(f, {path_row("n3", "/nonexistent/x", 15), fn}).to_utf8(), "");
    ASSERT_TRUE(cb->wait(3));
    const std::vector<std::vector<std::string>> want = {
        {"n1", "true", "n1"}, {"n2:2:3", "true", "n2"}, {"invalid", "true", "n3"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(cb->calls[i].size(), 3u);
        EXPECT_EQ(cb->calls[i][0].to_utf8(), want[i][0]);
        EXPECT_EQ(cb->calls[i][1].to_json(), want[i][1]);
        EXPECT_EQ(cb->calls[i][2].to_utf8(), want[i][2]);
    }
    EXPECT_EQ(native_disk_read_file(f, {value::from_utf8("  n1 ")}).get_string(), u"native text \u4f60");
    EXPECT_EQ(native_disk_read_file(f, {value::from_utf8("never")}).get_string(), u"");
    // A callback that is not a function is left alone.
    native_preload_resource_async(f, {path_row("n4", text_path, 15), value::integer(1)});

    f.finished = true;
    EXPECT_EQ(native_clear_res_cache(f, {}).to_json(), "true");
    EXPECT_FALSE(f.finished.load());
    EXPECT_EQ(native_disk_read_file(f, {value::from_utf8("n1")}).get_string(), u"");
}

TEST_F(Previews, RecycleReadsTakeTheFirst512BytesOnly) {
    frame f({"restomel"});
    const std::string long_path = file_with("long.txt", std::string(512, 'L') + "beyond");
    const std::string short_path = file_with("short.txt", "twenty bytes of text");
    EXPECT_EQ(native_disk_recycle_read_file(f, {value::from_utf8(long_path)}).get_string(), std::u16string(512, u'L'));
    EXPECT_EQ(native_disk_recycle_read_file(f, {value::from_utf8(short_path)}).get_string(), u"twenty bytes of text");
    EXPECT_EQ(native_disk_recycle_read_file(f, {value::from_utf8(scratch_dir() + "/none")}).get_string(), u"");
}

TEST_F(Previews, OutOfProcessRequestsQueueAndAnswerFromTheirReplies) {
    frame f({"restomel"});
    auto cb = std::make_shared<Collect>();
    const value fn = value::function(cb);
    native_ipc_preload_resource(f, {path_row("i1", "/x", 5), fn});
    native_ipc_preload_pdf(f, {path_row("i2", "/y", 5), fn});
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(f.preview_requests_mutex);
            if (f.preview_requests.size() == 2 || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> lock(f.preview_requests_mutex);
    ASSERT_EQ(f.preview_requests.size(), 2u);
    EXPECT_TRUE(cb->calls.empty());  // nothing answers them yet
    for (const auto& r : f.preview_requests) {
        EXPECT_EQ(r->kind, 4);
        EXPECT_EQ(value::parse(std::string_view(r->payload)).get_item("src").to_utf8()[0], '/');
    }
    auto* resource = f.preview_requests[0]->payload.find("\"i1\"") != std::string::npos ? f.preview_requests[0].get()
                                                                                        : f.preview_requests[1].get();
    auto* pdf = resource == f.preview_requests[0].get() ? f.preview_requests[1].get() : f.preview_requests[0].get();
    const std::string blank(8, '\xCD');
    resource->completion(blank.data(), 8);
    resource->completion("pic", 3);
    const std::string doc = make_pdf("R", 4);
    pdf->completion(doc.data(), static_cast<uint32_t>(doc.size()));
    ASSERT_TRUE(cb->wait(3));
    EXPECT_EQ(cb->calls[0][0].to_utf8(), "invalid");
    EXPECT_EQ(cb->calls[1][0].to_utf8(), "i1");
    EXPECT_EQ(*get_cached_resource("i1"), "pic");
    EXPECT_EQ(cb->calls[2][0].to_utf8(), "i2:2:4");
    EXPECT_TRUE(get_cached_resource("i2:1"));
}

}  // namespace
