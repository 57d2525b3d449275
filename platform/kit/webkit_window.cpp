// The window itself: the undecorated GTK window and its web view, their
// signals, and the window controls the page reaches through the bridge.
#include "platform/kit/webkit_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/bridge_script.h"
#include "platform/kit/webkit_window_impl.h"

namespace kit {

// The page's own title bar drives the window through these.
value webkit_window::impl::window_control(webkit_window* self, const std::string& name,
                                          const std::vector<value>& args) {
    // Runs one "$kit." call for the page. An empty value means the command was carried out,
    // "$kit.maximized" returns its state, and an unknown name gives an error value the caller can
    // pass back.
    GtkWindow* win = GTK_WINDOW(self->window_);
    if (name == "$kit.close") {
        // close() sets closing_ first, so the delete-event that follows is not handed back to the
        // page that asked for the close.
        self->close();
    } else if (name == "$kit.claimClose") {
        // The claim is the number of the page now loaded, not a plain flag, so it lapses by itself
        // when another page loads. A page that claims at generation 1 no longer matches once a
        // load makes it 2. A call with no argument, or with false, withdraws the claim.
        self->close_claim_ = !args.empty() && args[0].get_bool() ? self->generation_->load() : no_claim;
    } else if (name == "$kit.minimize") {
        gtk_window_iconify(win);
    } else if (name == "$kit.maximize") {
        if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
    } else if (name == "$kit.maximized") {
        return value::boolean(gtk_window_is_maximized(win));
    } else if (name == "$kit.move" || name == "$kit.resize") {
        // The window manager takes over the drag and needs the pointer's position on the screen,
        // so it is asked from GDK here and not taken from the page. The 1 passed below is the
        // primary mouse button.
        GdkDisplay* display = gtk_widget_get_display(self->window_);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        if (name == "$kit.move") {
            gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
        } else if (!gtk_window_is_maximized(win)) {
            // The edge is a GdkWindowEdge, 0 (north-west) to 7 (south-east). A missing or
            // out-of-range number falls back to the south-east corner, so the cast below gets a
            // valid edge. A maximized window ignores the request.
            int edge = args.empty() ? 7 : args[0].get_int();
            if (edge < 0 || edge > 7) edge = 7;
            gtk_window_begin_resize_drag(win, static_cast<GdkWindowEdge>(edge), 1, x, y, GDK_CURRENT_TIME);
        }
    } else {
        return value::make_error("no such function: " + name);
    }
    return {};
}

gboolean webkit_window::impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                               WebKitPolicyDecisionType type, gpointer) {
    // TRUE tells WebKit the decision has been made here, while FALSE leaves it to WebKit's default
    // handling. Requests for a new window are dropped, so a link that asks for one opens nothing.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        // The window shows the app's own pages only.
        const std::string_view address = uri ? uri : "";
        if (!uri || !(address.starts_with(app_origin) || address.starts_with("about:"))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// The page's title is the window's caption.
void webkit_window::impl::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<webkit_window*>(data);
    const char* title = webkit_web_view_get_title(view);
    // An empty title leaves the caption as it was, so the one from the options stays until a page
    // sets its own.
    if (self->window_ && title && *title) gtk_window_set_title(GTK_WINDOW(self->window_), title);
}

void webkit_window::impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Counted at commit, when the new page replaces the old one, and not at the start of the load.
    // A load that fails before its commit leaves the current page's generation, and so its close
    // claim, in force.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<webkit_window*>(data)->generation_->fetch_add(1);
}

// A close from the window manager goes to the page that claimed it; a
// page that has not, or the page's own close, closes at once.
gboolean webkit_window::impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<webkit_window*>(data);
    // FALSE lets GTK go on to destroy the window, which leads to on_destroy. With no claim made,
    // close_claim_ is no_claim, which does not match the small numbers the generation counts
    // through.
    if (self->closing_ || !self->view_ || self->close_claim_ != self->generation_->load()) return FALSE;
    static const char script[] = "window.__kit&&__kit.closeRequested()";
    webkit_web_view_evaluate_javascript(self->view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // TRUE keeps the window open whatever the script does. The page has to finish the job itself
    // through "$kit.close", which comes back here with closing_ set and gets FALSE.
    return TRUE;
}

// Maximize and restore from anywhere (the page, the window manager, a
// key) reach the page, which draws its maximize button and frame by it.
gboolean webkit_window::impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<webkit_window*>(data);
    // Other state changes, such as focus or minimizing, are not reported to the page.
    if (!self->view_ || !(event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
        return FALSE;
    // Fullscreen counts as maximized. Leaving fullscreen while the window is still maximized
    // therefore reports true, not false.
    const bool maximized = (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    const std::string script = std::string("window.__kit&&__kit.stateChanged(") + (maximized ? "true" : "false") + ")";
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return FALSE;
}

void webkit_window::impl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<webkit_window*>(data);
    // The pointers are cleared before closed_ runs, so a callback that calls eval() or uri() finds
    // no window and not a widget being destroyed. The destructor disconnects this handler first,
    // so deleting the object does not call closed_.
    self->alive_->store(nullptr);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->closed_) self->closed_();
}

webkit_window::webkit_window(window_handler* handler, window_options options)
    : handler_(handler),
      options_(std::move(options)),
      generation_(std::make_shared<std::atomic<unsigned>>(0)),
      alive_(std::make_shared<std::atomic<webkit_window*>>(this)) {
    impl::register_schemes();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    // GDK reads only the fields named by the hint flags, so the zeroes left in the rest of the
    // structure set no limits.
    GdkGeometry limits{};
    limits.min_width = options_.min_width;
    limits.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    // The pages draw their own title bar and window controls.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "destroy", G_CALLBACK(impl::on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(impl::on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(impl::on_window_state), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // This name is what the page's script posts to, as window.webkit.messageHandlers.kit, and the
    // signal detail after "::" on the next line must be the same word or no message arrives.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kit", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kit", G_CALLBACK(impl::on_message), this);
    std::string script = bridge_script(handler_->get_passport(), options_.argv);
    // Injected at document start, the bridge is there before the page's own scripts run. Only the
    // top frame gets it; pages in inner frames do not. The text is built once, so the passport and
    // arguments in it are those at construction.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The manager holds its own reference, so ours is dropped here; the same goes for the manager
    // once the view has it.
    webkit_user_script_unref(user_script);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    // Lets code that is handed only the view get back to this object.
    g_object_set_data(G_OBJECT(view_), "kit-window", this);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options_.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.debug);
    // The pages are plain documents: drawn in software they need no GL set-up,
    // which costs the start hundreds of milliseconds and the web process tens
    // of megabytes.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(impl::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(impl::on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(impl::on_title_changed), this);
    // The container takes over the new view's floating reference, so the view lives and dies with
    // the window and view_ is only a borrowed pointer. That is why both pointers are cleared
    // together.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

webkit_window::~webkit_window() {
    // Cleared first, so posted calls that test it from now on find no window. If the user has
    // already closed the window, on_destroy has emptied window_ and nothing else is left to do.
    alive_->store(nullptr);
    if (window_) {
        GtkWidget* w = window_;
        // Must come before the destroy below, which would otherwise run on_destroy on an object
        // that is being destructed.
        g_signal_handlers_disconnect_by_data(w, this);
        window_ = nullptr;
        view_ = nullptr;
        gtk_widget_destroy(w);
    }
}

void webkit_window::load_url(const std::string& url) {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void webkit_window::show() {
    if (window_) gtk_widget_show_all(window_);
}

void webkit_window::present() {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void webkit_window::close() {
    // Set before GTK is asked to close, because the request comes back through on_delete, which
    // reads this flag to let it pass without asking the page.
    closing_ = true;
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void webkit_window::eval(const std::string& body, std::function<void(bool, std::string)> done) {
    // Without a view, done runs before eval() returns; otherwise it runs later from the main loop.
    // Callers must cope with both.
    if (!view_) {
        done(false, "no window");
        return;
    }
    // The C callback carries one plain pointer, so the function moves to the heap and the
    // unique_ptr in the callback takes it back and frees it on each return path.
    auto* cb = new std::function<void(bool, std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void(bool, std::string)>> fn(
                static_cast<std::function<void(bool, std::string)>*>(data));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
            if (!v) {
                // The message is copied before the error that owns it is freed.
                std::string msg = err ? err->message : "failed";
                if (err) g_error_free(err);
                (*fn)(false, msg);
                return;
            }
            // A body that returns nothing gives the text "undefined", which is not JSON, while one
            // that returns {a: 1} gives {"a":1}. Values with no JSON form also come out as
            // "undefined".
            char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            std::string out = json ? json : "undefined";
            g_free(json);
            g_object_unref(v);
            (*fn)(true, out);
        },
        cb);
}

void webkit_window::snapshot(const std::string& png_path, std::function<void(bool)> done) {
    if (!view_) {
        done(false);
        return;
    }
    // The picture arrives after snapshot() has returned, when the caller's path may be gone, so
    // the job keeps its own copy along with the callback.
    struct job {
        std::string path;
        std::function<void(bool)> done;
    };
    auto* j = new job{png_path, std::move(done)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<job> pending(static_cast<job*>(data));
            GError* err = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
            if (err) g_error_free(err);
            // A failed snapshot leaves no surface and a failed write gives another status; both
            // reach the caller as plain false, without a reason.
            bool ok = surface && cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface) cairo_surface_destroy(surface);
            pending->done(ok);
        },
        j);
}

std::string webkit_window::uri() const {
    // WebKit gives null before the first load, which becomes an empty text here, the same as for a
    // closed window.
    const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return u ? u : "";
}

bool webkit_window::is_loading() const { return view_ && webkit_web_view_is_loading(view_); }

}  // namespace kit
