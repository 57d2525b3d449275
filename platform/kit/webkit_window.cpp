#include "platform/kit/webkit_window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>

#include "platform/kit/app.h"
#include "platform/kit/bridge_script.h"
#include "platform/kit/mime.h"
#include "platform/kit/utf.h"

namespace kit {

namespace {

constexpr const char* served_schemes[] = {"this", "rec", "res", "ext", "prev", "recy"};

// Pages may run scripts only from the app's own scheme; found names and
// titles are data, never code.
constexpr const char* content_security_policy =
    "default-src 'self' this:; script-src 'self' this:; style-src 'self' this: 'unsafe-inline'; "
    "img-src 'self' this: rec: res: ext: data: blob:; media-src 'self' this: rec:; font-src 'self' this: data:; "
    "connect-src 'self' this: rec: https:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A script function living in one page of one window.
class page_function final : public function_handle {
public:
    page_function(std::shared_ptr<std::atomic<webkit_window*>> alive, std::shared_ptr<std::atomic<unsigned>> generation,
                  long long id)
        : alive_(std::move(alive)), generation_(std::move(generation)), born_(generation_->load()), id_(id) {}

    ~page_function() override { run("window.__kit&&__kit.release(" + std::to_string(id_) + ")"); }

    void call(std::vector<value> args) override {
        value list = value::array();
        for (auto& a : args) list.append(std::move(a));
        run("window.__kit&&__kit.invoke(" + std::to_string(id_) + "," + list.to_json() + ")");
    }

private:
    void run(std::string script) {
        post_to_ui([alive = alive_, generation = generation_, born = born_, script = std::move(script)] {
            webkit_window* w = alive->load();
            if (!w || generation->load() != born) return;
            webkit_web_view_evaluate_javascript(w->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    std::shared_ptr<std::atomic<webkit_window*>> alive_;
    std::shared_ptr<std::atomic<unsigned>> generation_;
    unsigned born_;
    long long id_;
};

}  // namespace

struct webkit_window::impl {
    static void serve(WebKitURISchemeRequest* request, gpointer) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        auto* self = view ? static_cast<webkit_window*>(g_object_get_data(G_OBJECT(view), "kit-window")) : nullptr;
        load_request req;
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        req.url = uri ? uri : "";
        int code = load_discard;
        if (self && self->handler_) {
            try {
                code = self->handler_->on_load_data(req);
            } catch (const std::exception&) {
                code = load_discard;
            }
        }
        // Every request is finished, or the page waits for it forever.
        if (code == load_discard || !req.has_data) {
            GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", req.url.c_str());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        std::string mime = req.mime.empty() ? mime_for_path(req.url) : req.mime;
        auto* copy = new std::string(std::move(req.data));
        GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void register_schemes() {
        static bool done = false;
        if (done) return;
        done = true;
        WebKitWebContext* context = webkit_web_context_get_default();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        for (const char* scheme : served_schemes) {
            webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
    }

    static std::string reply_json(const value& result) {
        value r = value::map();
        if (result.is_error())
            r.set_item("e", value::string(result.get_string()));
        else if (!result.is_undefined())
            r.set_item("v", result);
        return r.to_json();
    }

    // Turns the tagged JSON forms of the page back into values.
    static value decode_arg(webkit_window* self, const value& v) {
        if (v.is_array()) {
            value out = value::array();
            for (const auto& item : *v.items()) out.append(decode_arg(self, item));
            return out;
        }
        if (!v.is_map()) return v;
        if (v.length() == 1) {
            value fn = v.get_item("$fn");
            if (fn.has_integer_data())
                return value::function(std::make_shared<page_function>(self->alive_, self->generation_, fn.get_int64()));
            if (!v.get_item("$u").is_undefined()) return {};
        }
        value out = value::map();
        for (const auto& [k, item] : *v.entries()) out.set_item(utf16_to_utf8(k), decode_arg(self, item));
        return out;
    }

    static value window_control(webkit_window* self, const std::string& name, const std::vector<value>& args) {
        GtkWindow* win = GTK_WINDOW(self->window_);
        if (name == "$kit.close") {
            self->close();
        } else if (name == "$kit.claimClose") {
            self->close_claim_ = !args.empty() && args[0].get_bool() ? self->generation_->load() : no_claim;
        } else if (name == "$kit.minimize") {
            gtk_window_iconify(win);
        } else if (name == "$kit.maximize") {
            if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win); else gtk_window_maximize(win);
        } else if (name == "$kit.maximized") {
            return value::boolean(gtk_window_is_maximized(win));
        } else if (name == "$kit.move" || name == "$kit.resize") {
            GdkDisplay* display = gtk_widget_get_display(self->window_);
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (name == "$kit.move") {
                gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
            } else if (!gtk_window_is_maximized(win)) {
                int edge = args.empty() ? 7 : args[0].get_int();
                if (edge < 0 || edge > 7) edge = 7;
                gtk_window_begin_resize_drag(win, static_cast<GdkWindowEdge>(edge), 1, x, y, GDK_CURRENT_TIME);
            }
        } else {
            return value::make_error("no such function: " + name);
        }
        return {};
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* self = static_cast<webkit_window*>(data);
        value result;
        const char* page = webkit_web_view_get_uri(self->view_);
        if (!page || !starts_with(page, app_origin) || !jsc_value_is_string(message)) {
            result = value::make_error("refused");
        } else {
            char* text = jsc_value_to_string(message);
            value msg = value::parse(std::string_view(text ? text : ""));
            g_free(text);
            std::string name = msg.get_item("m").to_utf8();
            std::vector<value> args;
            value raw = msg.get_item("a");
            if (raw.is_array())
                for (const auto& a : *raw.items()) args.push_back(decode_arg(self, a));
            try {
                if (starts_with(name, "$kit.")) {
                    result = window_control(self, name, args);
                } else {
                    const method* found = nullptr;
                    for (const auto& m : self->handler_->get_passport().methods)
                        if (m.name == name) { found = &m; break; }
                    if (!found) {
                        result = value::make_error("no such function: " + name);
                    } else {
                        args.resize(static_cast<std::size_t>(found->arity));
                        result = found->entry(args);
                    }
                }
            } catch (const std::exception& e) {
                result = value::make_error(e.what());
            } catch (...) {
                result = value::make_error("unknown error");
            }
        }
        std::string json = reply_json(result);
        JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), json.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
            // The window shows the app's own pages only.
            if (!uri || !(starts_with(uri, app_origin) || starts_with(uri, "about:"))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    // The page's title is the window's caption.
    static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<webkit_window*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (self->window_ && title && *title) gtk_window_set_title(GTK_WINDOW(self->window_), title);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<webkit_window*>(data)->generation_->fetch_add(1);
    }

    // A close from the window manager goes to the page that claimed it; a
    // page that has not, or the page's own close, closes at once.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<webkit_window*>(data);
        if (self->closing_ || !self->view_ || self->close_claim_ != self->generation_->load()) return FALSE;
        static const char script[] = "window.__kit&&__kit.closeRequested()";
        webkit_web_view_evaluate_javascript(self->view_, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return TRUE;
    }

    // Maximize and restore from anywhere (the page, the window manager, a
    // key) reach the page, which draws its maximize button and frame by it.
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<webkit_window*>(data);
        if (!self->view_ || !(event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)))
            return FALSE;
        const bool maximized =
            (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
        const std::string script = std::string("window.__kit&&__kit.stateChanged(") + (maximized ? "true" : "false") + ")";
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<webkit_window*>(data);
        self->alive_->store(nullptr);
        self->window_ = nullptr;
        self->view_ = nullptr;
        if (self->closed_) self->closed_();
    }
};

webkit_window::webkit_window(window_handler* handler, window_options options)
    : handler_(handler),
      options_(std::move(options)),
      generation_(std::make_shared<std::atomic<unsigned>>(0)),
      alive_(std::make_shared<std::atomic<webkit_window*>>(this)) {
    impl::register_schemes();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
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
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kit", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kit", G_CALLBACK(impl::on_message), this);
    std::string script = bridge_script(handler_->get_passport(), options_.argv);
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view_), "kit-window", this);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options_.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.debug);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(impl::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(impl::on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(impl::on_title_changed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

webkit_window::~webkit_window() {
    alive_->store(nullptr);
    if (window_) {
        GtkWidget* w = window_;
        g_signal_handlers_disconnect_by_data(w, this);
        window_ = nullptr;
        view_ = nullptr;
        gtk_widget_destroy(w);
    }
}

int webkit_window::message_box(const std::string& text, const std::string& caption, int flags) {
    int answer = id_cancel;
    run_on_ui_and_wait([&] {
        GtkMessageType type = GTK_MESSAGE_INFO;
        switch (flags & 0xF0) {
        case mb_icon_error: type = GTK_MESSAGE_ERROR; break;
        case mb_icon_question: type = GTK_MESSAGE_QUESTION; break;
        case mb_icon_warning: type = GTK_MESSAGE_WARNING; break;
        default: break;
        }
        int buttons = flags & 0x0F;
        GtkButtonsType gtk_buttons = buttons == mb_okcancel ? GTK_BUTTONS_OK_CANCEL
                                     : buttons == mb_yesno  ? GTK_BUTTONS_YES_NO
                                                            : GTK_BUTTONS_OK;
        GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                                   gtk_buttons, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        switch (response) {
        case GTK_RESPONSE_OK: answer = id_ok; break;
        case GTK_RESPONSE_YES: answer = id_yes; break;
        case GTK_RESPONSE_NO: answer = id_no; break;
        default: answer = (buttons == mb_ok) ? id_ok : (buttons == mb_yesno ? id_no : id_cancel); break;
        }
    });
    return answer;
}

std::string webkit_window::pick_folder(const std::string& caption) {
    std::string chosen;
    run_on_ui_and_wait([&] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(caption.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (name) chosen = name;
            g_free(name);
        }
        gtk_widget_destroy(dialog);
    });
    return chosen;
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
    closing_ = true;
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void webkit_window::eval(const std::string& body, std::function<void(bool, std::string)> done) {
    if (!view_) { done(false, "no window"); return; }
    auto* cb = new std::function<void(bool, std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void(bool, std::string)>> fn(static_cast<std::function<void(bool, std::string)>*>(data));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
            if (!v) {
                std::string msg = err ? err->message : "failed";
                if (err) g_error_free(err);
                (*fn)(false, msg);
                return;
            }
            char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            std::string out = json ? json : "undefined";
            g_free(json);
            g_object_unref(v);
            (*fn)(true, out);
        },
        cb);
}

void webkit_window::snapshot(const std::string& png_path, std::function<void(bool)> done) {
    if (!view_) { done(false); return; }
    struct job { std::string path; std::function<void(bool)> done; };
    auto* j = new job{png_path, std::move(done)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<job> pending(static_cast<job*>(data));
            GError* err = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
            if (err) g_error_free(err);
            bool ok = surface && cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
            if (surface) cairo_surface_destroy(surface);
            pending->done(ok);
        },
        j);
}

std::string webkit_window::uri() const {
    const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return u ? u : "";
}

bool webkit_window::is_loading() const { return view_ && webkit_web_view_is_loading(view_); }

}  // namespace kit
