// Answers of the main window to the pages' resource requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/preview/preview_cache.h"
#include "main/shell/frame.h"
#include "main/ui/ui_archive.h"

namespace {

// Checks how the main window answers resource requests by URL scheme, calling the frame's load
// handler directly with no page or web engine running. Each case passes a URL through one helper,
// which returns the handler's code together with what it wrote into the request. The fixture opens
// the built-in page archive before each case and gives it a new frame. The preview cache and the
// page folder are set through calls outside that frame, so the cases that change them also reset
// them.
struct answer {
    int code;
    bool has_data;
    std::string data;
    std::string mime;
};

answer ask(frame& f, const std::string& url) {
    kit::load_request r;
    r.url = url;
    int code = f.on_load_data(r);
    return {code, r.has_data, r.data, r.mime};
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ui_archive::open_builtin()); }
    frame f{{"restomel"}};
};

TEST_F(Resources, ArchiveItemsWithTheirTypes) {
    struct row {
        const char* url;
        const char* mime;
    };
    const row rows[] = {
        {"this://app/main.htm", "text/html"},         {"this://app//main.htm", "text/html"},
        {"this://app/js/main.js", "text/javascript"}, {"this://app/css/main.css", "text/css"},
        {"this://app/img/app_icon.png", "image/png"}, {"this://app/main.htm?x=1#top", "text/html"},
    };
    for (const auto& r : rows) {
        answer a = ask(f, r.url);
        EXPECT_EQ(a.code, kit::load_default) << r.url;
        EXPECT_TRUE(a.has_data) << r.url;
        EXPECT_EQ(a.mime, r.mime) << r.url;
    }
    EXPECT_NE(ask(f, "this://app/main.htm").data.find("<html"), std::string::npos);
}

TEST_F(Resources, MissesGiveNothing) {
    // No case may leave a preview cached under id 13, or the last URL would find data.
    for (const char* url : {"this://app/missing.htm", "this://app/", "prev:x.png", "recy:a.jpg", "ext:", "res:foo.png",
                            "res:", "file:///etc/passwd", "rec:13"}) {
        answer a = ask(f, url);
        EXPECT_FALSE(a.has_data) << url;
    }
    EXPECT_EQ(ask(f, "rec:13").code, kit::load_discard);
}

TEST_F(Resources, ProgramIconWhateverTheName) {
    answer a = ask(f, "res:app_icon.ico");
    // Has to stop the case on failure, since substr(1, 3) throws on an empty string.
    ASSERT_TRUE(a.has_data);
    // A PNG file starts with byte 0x89 followed by these three letters, hence offset 1.
    EXPECT_EQ(a.data.substr(1, 3), "PNG");
    EXPECT_EQ(ask(f, "res:whatever.ICO").data, a.data);
    EXPECT_EQ(ask(f, "res://x.icon").data, a.data);
}

TEST_F(Resources, FileTypeIcons) {
    answer jpg = ask(f, "ext:.jpg");
    ASSERT_TRUE(jpg.has_data);
    EXPECT_EQ(jpg.mime, "image/png");
    EXPECT_EQ(jpg.data.substr(1, 3), "PNG");
    // An unknown type still gets the generic file icon.
    EXPECT_TRUE(ask(f, "ext:.zz9unknown").has_data);
}

TEST_F(Resources, PreviewBytesByCacheId) {
    put_cached_resource("12", "preview bytes");
    // Blanks around the id are ignored: "  12 " finds the entry stored under "12".
    answer a = ask(f, "rec:  12 ");
    EXPECT_EQ(a.code, kit::load_default);
    EXPECT_EQ(a.data, "preview bytes");
    EXPECT_EQ(ask(f, "rec:12").data, "preview bytes");
    clear_cached_resources();
    EXPECT_EQ(ask(f, "rec:12").code, kit::load_discard);
}

TEST_F(Resources, PageFolderBesideTheProgramStaysInside) {
    auto dir = std::filesystem::temp_directory_path() / ("restomel-pages-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "ui");
    std::ofstream(dir / "ui" / "main.htm") << "<html>folder page</html>";
    std::ofstream(dir / "secret.txt") << "secret";
    ui_archive::use_folder((dir / "ui").string());
    EXPECT_EQ(ask(f, "this://app/main.htm").data, "<html>folder page</html>");
    // The first two URLs name files that exist on disk, so getting no data shows the path itself
    // was refused.
    for (const char* url : {"this://app/../secret.txt", "this://app/./main.htm", "this://app/a//b"})
        EXPECT_FALSE(ask(f, url).has_data) << url;
    ui_archive::use_folder("");
    std::filesystem::remove_all(dir);
}

}  // namespace
