#include "tests/ui/ui_harness.h"

#include <gtk/gtk.h>

#include "main/shell/uimain.h"
#include "main/ui/ui_archive.h"

ui_harness::ui_harness(std::vector<std::string> args) {
    ui_archive::open_builtin();
    load_start_languages();
    args.insert(args.begin(), "restomel");
    frame_ = std::make_unique<frame>(args);
    kit::window_options options;
    options.argv = args;
    window_ = std::make_unique<kit::webkit_window>(frame_.get(), options);
    frame_->attach_host(window_.get());
    window_->show();
    // Nobody sits at the screen: answer message boxes, keeping their texts.
    box_watch_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* boxes = static_cast<std::vector<std::string>*>(data);
            GList* tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
                // A folder picker the user cancels.
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) {
                    gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
                    continue;
                }
                if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
                gchar* text = nullptr;
                g_object_get(l->data, "text", &text, nullptr);
                boxes->push_back(text ? text : "");
                g_free(text);
                gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
            }
            g_list_free(tops);
            return G_SOURCE_CONTINUE;
        },
        boxes_.get(), nullptr);
}

ui_harness::~ui_harness() {
    if (box_watch_) g_source_remove(box_watch_);
    frame_->attach_host(nullptr);
    window_.reset();
}

bool ui_harness::open_start_page() {
    window_->load_url("this://app/main.htm");
    return wait_for("return !!document.body && document.body.dataset.ready === '1'");
}
