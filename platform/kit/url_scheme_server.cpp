// The URL schemes the window's pages load from: every request goes to the
// window's handler, and every answer carries the pages' security policy.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <string>

#include "platform/kit/mime.h"
#include "platform/kit/webkit_window_impl.h"

namespace kit {

namespace {

// Registering a scheme only makes it answerable. A page may load from it only if the policy below
// names it for that kind of content, as rec is named for images, media and connections.
constexpr const char* served_schemes[] = {"this", "rec", "res", "ext", "prev", "recy"};

// Pages may run scripts only from the app's own scheme; found names and
// titles are data, never code.
constexpr const char* content_security_policy =
    "default-src 'self' this:; script-src 'self' this:; style-src 'self' this: 'unsafe-inline'; "
    "img-src 'self' this: rec: res: ext: data: blob:; media-src 'self' this: rec:; font-src 'self' this: data:; "
    "connect-src 'self' this: rec: https:; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

}  // namespace

// WebKit calls this as a plain callback, so the window is found through the pointer stored on the
// view under "kit-window". A request with no view, no stored window or no handler ends as not
// found.
void webkit_window::impl::serve(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* self = view ? static_cast<webkit_window*>(g_object_get_data(G_OBJECT(view), "kit-window")) : nullptr;
    load_request req;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    req.url = uri ? uri : "";
    int code = load_discard;
    if (self && self->handler_) {
        // An exception must not unwind into the C code that made the call, so a handler that
        // throws is answered like one that found nothing.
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
    // WebKit may read the body after this function returns, so the data moves to a heap string
    // that the bytes object owns and deletes with its last reference.
    auto* copy = new std::string(std::move(req.data));
    GBytes* bytes = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers, so they are not released below with the other
    // objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void webkit_window::impl::register_schemes() {
    // The default context is shared by the whole process and a scheme can be registered there only
    // once, so later calls return early.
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

}  // namespace kit
