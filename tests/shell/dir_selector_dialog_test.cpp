// dir_selector through the real window's folder chooser, answered by the
// test as a user would: cancelled, or a folder chosen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>

#include "platform/kit/app.h"
#include "platform/kit/webkit_window.h"
#include "platform/os/known_folders.h"
#include "tests/shell/shell_test_support.h"

namespace {

using kit::value;

// Works the folder chooser once it shows, every 50 ms until act says it is done.
void answer_chooser(std::function<bool(GtkFileChooser*)> act) {
    // The timer outlives this call, so the function is kept on the heap. The destroy callback
    // given to the timer deletes it once the source is removed.
    auto* pending = new std::function<bool(GtkFileChooser*)>(std::move(act));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            // The caller owns the list but not the windows in it, so only the list is freed.
            GList* tops = gtk_window_list_toplevels();
            GtkWidget* found = nullptr;
            for (GList* l = tops; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    found = GTK_WIDGET(l->data);
            g_list_free(tops);
            // The timer starts before the native is called, so the first ticks may find no chooser
            // yet.
            if (!found) return G_SOURCE_CONTINUE;
            bool done = (*static_cast<std::function<bool(GtkFileChooser*)>*>(data))(GTK_FILE_CHOOSER(found));
            return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        pending, [](gpointer data) { delete static_cast<std::function<bool(GtkFileChooser*)>*>(data); });
}

// Gives each test a real window attached to a frame. The frame is declared first because the
// window is built with its address and must be destroyed before it.
class DirSelector : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<kit::webkit_window>(&main_frame, kit::window_options{});
        main_frame.attach_host(window.get());
    }
    void TearDown() override {
        // The frame drops its pointer to the window before the window is destroyed.
        main_frame.attach_host(nullptr);
        window.reset();
    }
    frame main_frame{{"restomel"}};
    std::unique_ptr<kit::webkit_window> window;
};

TEST_F(DirSelector, CancelledGivesEmptyText) {
    std::string title;
    // Starts as a different action, so the check for SELECT_FOLDER passes only if the chooser's
    // own action was read.
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    // The locals can be captured by reference because call_native returns only after the chooser
    // has been answered.
    answer_chooser([&](GtkFileChooser* c) {
        title = gtk_window_get_title(GTK_WINDOW(c));
        action = gtk_file_chooser_get_action(c);
        gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL);
        return true;
    });
    // Natives run on the UI thread; the chooser runs its own loop meanwhile.
    value reply = call_native(main_frame, "dir_selector", {value::from_utf8("选择保存路径")});
    EXPECT_TRUE(reply.is_string());
    EXPECT_EQ(reply.to_utf8(), "");
    EXPECT_EQ(title, "选择保存路径");
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

TEST_F(DirSelector, ChosenFolderIsReplied) {
    scratch_folder tmp;
    const auto folder = tmp.root() / "out folder";
    std::filesystem::create_directories(folder);
    bool moved = false;
    answer_chooser([&](GtkFileChooser* c) {
        // Into the folder first; the choice is made on a later tick, as a user would.
        if (!moved) {
            // A refused folder change leaves moved false, so the next tick, 50 ms later, tries
            // again. Returning false keeps the timer running either way.
            moved = gtk_file_chooser_set_current_folder(c, folder.c_str());
            return false;
        }
        gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_ACCEPT);
        return true;
    });
    value reply = call_native(main_frame, "dir_selector", {value::from_utf8("Choose")});
    // The reply is compared in the form page_path gives a path, not as the raw file system path.
    // The space in the folder's name must come through as well.
    EXPECT_EQ(reply.to_utf8(), page_path(folder.string()));
}

TEST_F(DirSelector, ScreenHeightIsTheWorkArea) {
    const int height = call_native(main_frame, "get_screen_height").get_int();
    EXPECT_GT(height, 0);
    GdkRectangle whole{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // GDK may report no primary monitor, in which case the first one is measured.
    gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &whole);
    // A work area leaves out panels and docks, so it can equal the monitor's height but not exceed
    // it.
    EXPECT_LE(height, whole.height);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The tests create GTK windows, so without a display the run ends with code 1 before any test
    // starts.
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
