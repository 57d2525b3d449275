#pragma once
// The main window: an undecorated GtkWindow holding one web view whose
// pages are served by the program's URL schemes and reach the program's
// natives through the script bridge.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace kit {

struct window_options {
    bool debug = false;  // web inspector and console
    int width = 1124;
    int height = 726;
    // The window manager and resizes from the page go no smaller.
    int min_width = 860;
    int min_height = 560;
    std::string title = "Restomel";
    std::vector<std::string> argv;  // the program's arguments, as the pages see them
};

// The page origin the bridge answers and the schemes it serves.
inline constexpr const char* app_origin = "this://app/";

class webkit_window final : public host {
public:
    webkit_window(window_handler* handler, window_options options);
    ~webkit_window() override;
    webkit_window(const webkit_window&) = delete;
    webkit_window& operator=(const webkit_window&) = delete;

    // host
    int message_box(const std::string& text, const std::string& caption, int flags) override;
    std::string pick_folder(const std::string& caption) override;
    void load_url(const std::string& url) override;
    void show() override;
    void present() override;
    void close() override;

    // Called when the window is closed by the user or by close().
    void on_closed(std::function<void()> fn) { closed_ = std::move(fn); }

    // Runs an async script function body in the page; the result arrives
    // as JSON text (ok false with the error text on failure).
    void eval(const std::string& body, std::function<void(bool ok, std::string result)> done);
    // Saves a PNG of the visible page.
    void snapshot(const std::string& png_path, std::function<void(bool ok)> done);
    std::string uri() const;
    bool is_loading() const;
    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // The bridge, the scheme server and the signal handlers (webkit_window_impl.h).
    struct impl;

private:
    window_handler* handler_;
    window_options options_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::function<void()> closed_;
    static constexpr unsigned no_claim = ~0u;
    // The page generation that handles closes from the window manager.
    unsigned close_claim_ = no_claim;
    bool closing_ = false;  // the program or the page itself closes
    // Bumped at every page load: function handles of an older page are dead.
    std::shared_ptr<std::atomic<unsigned>> generation_;
    // Cleared when the window goes away; posted calls test it.
    std::shared_ptr<std::atomic<webkit_window*>> alive_;
};

}  // namespace kit
