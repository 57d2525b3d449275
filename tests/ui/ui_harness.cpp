#include "tests/ui/ui_harness.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "main/shell/local_data.h"
#include "main/shell/uimain.h"
#include "main/ui/ui_archive.h"
#include "platform/kit/app.h"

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

::testing::AssertionResult ui_harness::open_start_page() {
    window_->load_url("this://app/main.htm");
    return wait_for("return !!document.body && document.body.dataset.ready === '1'");
}

void ui_harness::flush_page_calls() {
    // Calls into the page are posted to the UI loop in order: once a later
    // post has run, the earlier ones have gone to the page ahead of any eval.
    auto done = std::make_shared<bool>(false);
    kit::post_to_ui([done] { *done = true; });
    kit::pump_until([&] { return *done; }, test_support::wait_timeout_ms);
}

::testing::AssertionResult scan_to_results(ui_harness& ui, const std::string& label, bool open) {
    if (open) {
        if (auto opened = ui.open_start_page(); !opened) return opened;
    }
    if (auto listed = ui.wait_for("return document.body.dataset.disks === '1'"); !listed) return listed;
    const std::string row =
        "[...document.querySelectorAll('ul.parts li.dl_row')].find((r) => "
        "r.querySelector('.dl_name').textContent.startsWith('" +
        label + "'))";
    if (auto shown = ui.wait_for("return !!" + row); !shown) return shown;
    ui.eval(row + ".click(); return 1");
    if (auto ready = ui.wait_for("return !document.getElementById('search').classList.contains('button-disable')");
        !ready)
        return ready;
    ui.eval("document.getElementById('search').click(); return 1");
    // The end of the scan: its result dialog, not the quick-scan one before it.
    if (auto ended = ui.wait_for("return document.getElementById('scan_pause').classList.contains('hide') && "
                                 "!!document.querySelector('#dlg_scan_result_tip [data-lid=SC_ASISD]')",
                                 scan_timeout_ms);
        !ended)
        return ended;
    ui.eval("document.querySelector('#dlg_scan_result_tip .dlg_footer button').click(); return 1");
    return ui.wait_for("return document.querySelectorAll('.dlg_layer').length === 0");
}

void shot(ui_harness& ui, const std::string& name) {
    // Open dialogs have faded in once they are shown and no transition runs.
    // A picture taken mid-fade is still a picture: say so, and take it.
    auto settled = ui.wait_for(
        "return [...document.querySelectorAll('.dlg_layer')].every((l) => l.classList.contains('shown')) && "
        "document.getAnimations().every((a) => !(a instanceof CSSTransition))");
    if (!settled) std::fprintf(stderr, "screenshot %s taken unsettled: %s\n", name.c_str(), settled.message());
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
