#pragma once
// The window's internals, shared by the files that make up the window: the
// URL-scheme server, the script bridge and the window's own signal handlers.
// Only those files include this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/kit/host.h"
#include "platform/kit/value.h"
#include "platform/kit/webkit_window.h"

namespace kit {

struct webkit_window::impl {
    // url_scheme_server.cpp
    static void serve(WebKitURISchemeRequest* request, gpointer);
    static void register_schemes();

    // script_bridge.cpp
    static std::string reply_json(const value& result);
    static value decode_arg(webkit_window* self, const value& v);
    // Runs an entry that may wait on a disk off the UI thread; false when no thread could start.
    static bool answer_later(webkit_window* self, const method& m, std::vector<value> args, JSCContext* context,
                             WebKitScriptMessageReply* reply);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data);

    // webkit_window.cpp
    static value window_control(webkit_window* self, const std::string& name, const std::vector<value>& args);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
};

}  // namespace kit
