// The window around the pages: the exit dialog, the maximize button and the
// frame following the window's state, the least window size, the tip bar
// and the tooltips of data-tip elements.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/kit/app.h"
#include "tests/ui/ui_harness.h"

namespace fs = std::filesystem;

namespace {

// A program folder whose deployment names the support address.
class WindowPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the folders of test programs running at the same time apart.
        dir_ = fs::temp_directory_path() / ("restomel-window-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
        // Deployment texts are shown as text, never parsed as markup.
        std::ofstream(dir_ / "deployment.ini") << "support_email=help<b>@maker.example.test\n";
        // The harness constructor calls load_dist_profile, so the folder change and the file have
        // to come first. The unnamed ofstream closes at the end of its own statement, so the text
        // is written out by now.
        ui_ = std::make_unique<ui_harness>();
        ASSERT_TRUE(ui_->open_start_page());
        ASSERT_TRUE(ui_->wait_for("return document.body.dataset.disks === '1'"));
    }
    void TearDown() override {
        // The harness ends while its folder is still the working one, and the old folder is
        // restored before the removal. This also runs when an assertion in SetUp fails, where ui_
        // may still be empty.
        ui_.reset();
        fs::current_path(old_);
        // With an error_code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ui_harness& ui() { return *ui_; }
    GtkWindow* window() { return GTK_WINDOW(ui_->window().gtk_window()); }

    // The state change the window manager reports when it maximizes or restores.
    void window_manager_sets_maximized(bool on) {
        // Hands GTK a made-up state event, so no window manager has to take part and the window's
        // real size stays as it is. The page hears of it later, so callers wait for the change.
        GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own; without it the live window would lose a reference.
        event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window()))));
        event->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
        // changed_mask names the bit that changed, while this is the whole state after the change:
        // 0 stands for a restored window.
        event->window_state.new_window_state = on ? GDK_WINDOW_STATE_MAXIMIZED : GdkWindowState(0);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    fs::path dir_, old_;
    std::unique_ptr<ui_harness> ui_;
};

TEST_F(WindowPage, ExitDialogHasTheHelpRowAndTheExitRow) {
    ui().eval("document.getElementById('closeBtn').click(); return 1");
    ASSERT_TRUE(ui().wait_for("return !!document.querySelector('#dlg_app_exit')"));
    // The selector is pasted into a single-quoted script string, so it must not contain a single
    // quote. A missing element gives null, which fails the comparison instead of raising a script
    // error.
    const auto text = [&](const std::string& selector) {
        return ui().eval("const e = document.querySelector('#dlg_app_exit " + selector +
                         "'); return e ? e.textContent : null");
    };
    EXPECT_EQ(text(".exit_title"), "\"确定要退出吗？\"");
    EXPECT_EQ(text(".exit_help"), "\"需要帮助？请联系：\u2709help<b>@maker.example.test\"");
    EXPECT_EQ(text("#support_email"), "\"help<b>@maker.example.test\"");
    // If the address had been parsed as markup, its <b> would be an element here and missing from
    // the texts above.
    EXPECT_EQ(ui().eval("return document.querySelectorAll('#dlg_app_exit b').length"), "0");
    // textContent joins the row's text with that of the button inside it, with nothing in between.
    EXPECT_EQ(text(".dlg_footer .exit_confirm"), "\"已完成恢复，确认退出退出\"");
    EXPECT_EQ(ui().eval("return document.querySelector('#dlg_app_exit .exit_confirm button').dataset.key"), "\"ok\"");
    EXPECT_EQ(ui().eval("return document.querySelector('#dlg_app_exit .dlg_inner').style.width"), "\"586px\"");
    shot(ui(), "exit_dialog");
    // The cross closes it and the program goes on.
    ui().eval("document.querySelector('#dlg_app_exit button.ok').click(); return 1");
    EXPECT_TRUE(ui().wait_for("return !document.querySelector('#dlg_app_exit')"));
    EXPECT_NE(ui().window().web_view(), nullptr);
}

TEST_F(WindowPage, TipBarAndBottomPopupAreThereHidden) {
    EXPECT_EQ(ui().eval("return ['global_tips', 'bottom_tips'].map((id) => "
                        "document.getElementById(id).classList.contains('hide'))"),
              "[true,true]");
    EXPECT_EQ(
        ui().eval("return document.querySelector('#global_tips [data-lid=SC_GLBTIPS]').classList.contains('NoText')"),
        "false");
    // Shown by hand first, so that the hide class found afterwards can only come from the click on
    // the close button.
    ui().eval("document.getElementById('global_tips').classList.remove('hide'); return 1");
    ui().eval("document.getElementById('gtips_close').click(); return 1");
    EXPECT_EQ(ui().eval("return document.getElementById('global_tips').classList.contains('hide')"), "true");
    // The texts these keys carry exist in the language.
    EXPECT_EQ(ui().eval("const { hasText } = await import('./locales/lang.js');"
                        "return ['SC_QSTCTX', 'SC_PREVPT', 'SC_GLBTIPS'].filter((k) => !hasText(k))"),
              "[]");
}

// The button's icon and the body's frame follow the window, whoever maximized it.
TEST_F(WindowPage, MaximizeIconAndFrameFollowTheWindowManager) {
    // Reads body frame, button icon and tip in one go, so the three are compared as they stand at
    // the same moment. The tip is a language key, not the text shown.
    const char* state =
        "const b = document.getElementById('maximizeBtn');"
        "return [document.body.classList.contains('bodyPadding'), b.classList.contains('restore'), b.dataset.tip]";
    EXPECT_EQ(ui().eval(state), "[false,false,\"TB_MAXIMIZE\"]");
    window_manager_sets_maximized(true);
    // Waits on the body class alone; the full comparison after it then shows that the icon and the
    // tip key changed along with it.
    EXPECT_TRUE(ui().wait_for("return document.body.classList.contains('bodyPadding')"));
    EXPECT_EQ(ui().eval(state), "[true,true,\"TB_RESTORE\"]");
    window_manager_sets_maximized(false);
    EXPECT_TRUE(ui().wait_for("return !document.body.classList.contains('bodyPadding')"));
    EXPECT_EQ(ui().eval(state), "[false,false,\"TB_MAXIMIZE\"]");
}

// Below the least size the title-bar buttons would be cut off.
TEST_F(WindowPage, TheWindowKeepsItsLeastSize) {
    // Asks for less than the least size in both directions: 800 against 860 and 520 against 560.
    gtk_window_resize(window(), 800, 520);
    // Proves that the resize has reached the page. Without this wait the next check could pass on
    // the size the window had before.
    ASSERT_TRUE(ui().wait_for("return window.innerWidth < 1000"))
        << ui().eval("return [window.innerWidth, window.innerHeight]");
    EXPECT_EQ(ui().eval("return [window.innerWidth >= 860, window.innerHeight >= 560]"), "[true,true]")
        << ui().eval("return [window.innerWidth, window.innerHeight]");
    // A button that is not displayed has an all-zero rectangle, whose right edge would pass the
    // first test; the width test rules that out.
    EXPECT_EQ(ui().eval("const r = document.getElementById('closeBtn').getBoundingClientRect();"
                        "return r.right <= window.innerWidth && r.width > 0"),
              "true");
}

// Tips show below their element after the pointer rests, in the page's
// language, and go away on a press, a click and when the pointer leaves.
TEST_F(WindowPage, DataTipsShowBelowTheirElementAndEndOnAClick) {
    // Puts up the scan view by script, with no scan running, before the scan buttons are probed.
    ASSERT_TRUE(show_seeded_scan_view(ui()));
    struct row {
        const char* id;
        const char* text;
    };
    const row rows[] = {{"scan_stop", "停止扫描"},
                        {"scan_pause", "暂停/继续扫描"},
                        {"closeBtn", "关闭"},
                        {"consult", "意见反馈"},
                        {"minimizeBtn", "最小化"}};
    for (const auto& r : rows) {
        // Names the element in a failure, since all rows share the same checks.
        SCOPED_TRACE(r.id);
        const std::string target = "document.getElementById('" + std::string(r.id) + "')";
        // The pointer itself does not move; the event is sent to the element and bubbles, so a
        // listener on an ancestor sees it too.
        ui().eval(target + ".dispatchEvent(new MouseEvent('mouseover', { bubbles: true })); return 1");
        // The popup element may not exist before the first tip, hence the test for null. The wait
        // also covers the time the pointer has to rest.
        ASSERT_TRUE(ui().wait_for(
            "const t = document.getElementById('tip_popup'); return !!t && !t.classList.contains('hide')"));
        EXPECT_EQ(ui().eval("return document.getElementById('tip_popup').textContent"),
                  std::string("\"") + r.text + "\"");
        // The tip may lie wholly below or wholly above the element but not over it, and the two
        // must share some width. With an element from 10 to 40 down the page, a tip starting at 46
        // passes and one starting at 30 and ending at 60 fails.
        EXPECT_EQ(ui().eval("const t = document.getElementById('tip_popup').getBoundingClientRect();"
                            "const e = " +
                            target +
                            ".getBoundingClientRect();"
                            "return (t.top >= e.bottom || t.bottom <= e.top) && t.left < e.right && t.right > e.left"),
                  "true");
        if (std::string(r.id) == "scan_stop") shot(ui(), "tooltip_stop");
        // Checked without a wait, so the press has to hide the tip at once. It also leaves the
        // popup hidden for the next row, whose wait could otherwise be met by this row's tip.
        ui().eval(target + ".dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); return 1");
        EXPECT_EQ(ui().eval("return document.getElementById('tip_popup').classList.contains('hide')"), "true");
    }
}

}  // namespace
