/*
 * Opens the real start page in a harness window and checks it from both sides, with script
 * evaluated inside the page and GTK calls on the window around it.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>

#include "platform/kit/app.h"
#include "tests/ui/ui_harness.h"

namespace {

TEST(StartPage, CallsANativeAndShowsTheReply) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_TRUE(ui.wait_for("return document.getElementById('app_version').textContent === '2.1.3.40'"));
    // The title-bar picture comes through the res: scheme.
    EXPECT_TRUE(
        ui.wait_for("const i = document.querySelector('.titlebar-icon'); return i.complete && i.naturalWidth > 0"));
    std::string shot = ui.screenshot("start_page");
    // Asserted rather than expected, because file_size throws on a path that does not exist.
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
}

TEST(StartPage, WindowIsUndecoratedAndTheTitleBarDrags) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(ui.window().gtk_window())));
    EXPECT_EQ(ui.eval("return document.querySelector('[data-kit-drag]') !== null"), "true");
    // eval gives its result as JSON text, so a string arrives with its quotes and a boolean
    // without.
    EXPECT_EQ(ui.eval("return typeof Window.this.close"), "\"function\"");
}

// The page's title, set at start-up and on a language change, is the window's caption.
TEST(StartPage, TheWindowCaptionFollowsThePageTitle) {
    ui_harness ui;
    ASSERT_TRUE(ui.open_start_page());
    ASSERT_TRUE(ui.wait_for("return document.title.length > 0"));
    GtkWindow* window = GTK_WINDOW(ui.window().gtk_window());
    const auto caption_is = [&](const std::string& want) {
        return test_support::pump_until(
            [&] {
                // The title is null while none is set, and a std::string must not be compared with
                // null.
                const char* t = gtk_window_get_title(window);
                return t && want == t;
            },
            "the window caption \"" + want + "\"");
    };
    const std::string title = ui.eval("return document.title");
    // Drops the two JSON quotes: "Abc" arrives as 5 characters, and substr(1, 3) leaves Abc.
    EXPECT_TRUE(caption_is(title.substr(1, title.size() - 2))) << title;
    ui.eval("document.title = 'Caption <b>check</b>'; return 1");
    EXPECT_TRUE(caption_is("Caption <b>check</b>"));
}

}  // namespace
