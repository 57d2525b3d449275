// The page calls natives with their full argument count and gets replies
// or errors through its promises.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/shell/lang.h"
#include "tests/ui/ui_harness.h"

namespace {

TEST(NativesFromThePage, RepliesAndErrors) {
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("restomel-natives-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    // Two languages, so that switching to "en" is a switch to a known one.
    fs::create_directories(dir / "locales");
    std::ofstream(dir / "locales" / "zh-cn.json") << R"({"NAT_DDELETED": "已删除的文件"})";
    std::ofstream(dir / "locales" / "en.json") << R"({"NAT_DDELETED": "Deleted files"})";

    ui_harness ui;
    // After the harness, which loads the built-in edition's one language.
    lang::lang("");
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_EQ(ui.eval("return await cpp.app_version()"), "\"2.1.3.40\"");
    EXPECT_EQ(ui.eval("return await cpp.is_scanning()"), "false");
    EXPECT_EQ(ui.eval("return (await cpp.get_locales())['zh-cn'].NAT_DDELETED"), "\"已删除的文件\"");
    EXPECT_EQ(ui.eval("return await cpp.set_locale('en')"), "\"en\"");
    EXPECT_EQ(ui.eval("return await cpp.finish_scan() === undefined"), "true");
    EXPECT_TRUE(ui.main_frame().finished.load());
    EXPECT_EQ(ui.eval("return await cpp.parse_xml_version('x')"), "false");
    // No server configured here: the callback still gets a JSON failure.
    EXPECT_EQ(ui.eval("let got; const answered = new Promise((r) => { got = r; });"
                      "const reply = await cpp.api_request('GET', '/', '[]', '', (t) => got(t));"
                      "return reply + ' ' + JSON.parse(await answered).status_code;"),
              "\"submitted -1\"");
    EXPECT_TRUE(fs::exists(dir / "lang.ini"));
    lang::set_locale(u"zh-cn");
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
