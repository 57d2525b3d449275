// The page calls natives with their full argument count and gets replies
// or errors through its promises.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "main/shell/lang.h"
#include "tests/ui/ui_harness.h"

namespace {

TEST(NativesFromThePage, RepliesAndErrors) {
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("restomel-natives-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    lang::lang(R"({"NAT_DDELETED": "已删除的文件"})");

    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_EQ(ui.eval("return await cpp.app_version()"), "\"2.1.3.40\"");
    EXPECT_EQ(ui.eval("return await cpp.is_scanning()"), "false");
    EXPECT_EQ(ui.eval("return (await cpp.get_locales())['zh-cn'].NAT_DDELETED"), "\"已删除的文件\"");
    EXPECT_EQ(ui.eval("return await cpp.set_locale('en')"), "\"en\"");
    EXPECT_EQ(ui.eval("return await cpp.finish_scan() === undefined"), "true");
    EXPECT_TRUE(ui.main_frame().finished.load());
    const char* rejected =
        "try { await cpp.%s; return 'resolved'; } catch (e) { return e.message; }";
    for (const char* call : {"parse_xml_version('x')", "api_request('GET', '/', '[]', '', null)"}) {
        char body[256];
        std::snprintf(body, sizeof body, rejected, call);
        EXPECT_EQ(ui.eval(body), "\"not available\"") << call;
    }
    EXPECT_TRUE(fs::exists(dir / "lang.ini"));
    lang::set_locale(u"zh-cn");
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
