#include "tests/ui/ui_harness.h"

#include <gtk/gtk.h>

#include "main/shell/local_data.h"
#include "main/shell/uimain.h"
#include "main/ui/ui_archive.h"

ui_harness::ui_harness(std::vector<std::string> args) {
    ui_archive::open_builtin();
    load_start_languages(load_dist_profile());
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

bool scan_to_results(ui_harness& ui, const std::string& label, bool open) {
    if (open && !ui.open_start_page()) return false;
    if (!ui.wait_for("return document.body.dataset.disks === '1'")) return false;
    const std::string row = "[...document.querySelectorAll('ul.parts li.dl_row')].find((r) => "
                            "r.querySelector('.dl_name').textContent.startsWith('" + label + "'))";
    if (!ui.wait_for("return !!" + row)) return false;
    ui.eval(row + ".click(); return 1");
    if (!ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')")) return false;
    ui.eval("document.getElementById('search').click(); return 1");
    // The end of the scan: its result dialog, not the quick-scan one before it.
    if (!ui.wait_for("return document.getElementById('scan_pause').classList.contains('hide') && "
                     "!!document.querySelector('#dlg_scan_result_tip [data-lid=SC_ASISD]')", 60000))
        return false;
    ui.eval("document.querySelector('#dlg_scan_result_tip .dlg_footer button').click(); return 1");
    return ui.wait_for("return document.querySelectorAll('.dlg_layer').length === 0");
}

void shot(ui_harness& ui, const std::string& name) {
    ui.wait_for("return [...document.querySelectorAll('.dlg_layer')].every((l) => l.classList.contains('shown'))");
    ui.eval("await new Promise((r) => setTimeout(r, 300)); return 1");
    ui.screenshot(name);
}

bool show_seeded_scan_view(ui_harness& ui) {
    return ui.eval(R"JS(
      document.getElementById('home').classList.add('hide');
      document.getElementById('scan').classList.remove('hide');
      const { state } = await import('./js/state.js');
      state.page = 'scan';
      document.dispatchEvent(new CustomEvent('scan-started'));
      return 1;
    )JS") == "1";
}
