#pragma once
// What the program gives a window (resource answers and its published
// natives) and what native code asks of the window it runs under. The web
// view window is one host; tests and the headless driver bring their own.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/value.h"

namespace kit {

// Answer codes of a resource request: 0 leaves the request to the kit with
// whatever data was handed over, 1 discards it.
inline constexpr int load_default = 0;
inline constexpr int load_discard = 1;

struct load_request {
    std::string url;  // UTF-8

    // Hands the bytes for this URL to the kit (copied).
    void data_ready(const void* bytes, std::size_t size, std::string_view mime_type = {}) {
        has_data = true;
        data.assign(static_cast<const char*>(bytes), size);
        mime.assign(mime_type);
    }

    bool has_data = false;
    std::string data;
    std::string mime;
};

// A native function published to the pages. entry gets exactly arity
// arguments (missing ones undefined) and returns the reply; an error value
// rejects the script's promise with its text.
struct method {
    std::string name;
    int arity = 0;
    std::function<value(const std::vector<value>& args)> entry;
    // Set for an entry that may wait on a disk: the window runs it on a thread
    // of its own and settles the page's promise when it returns, so a slow or
    // hanging device never holds the window.
    bool off_ui_thread = false;
};

struct passport {
    std::string class_name;
    std::vector<method> methods;
};

class window_handler {
public:
    virtual ~window_handler() = default;
    virtual int on_load_data(load_request& request) = 0;
    virtual const passport& get_passport() = 0;
};

// Message box buttons and answers, as the natives use them.
inline constexpr int mb_ok = 0, mb_okcancel = 1, mb_yesno = 4;
inline constexpr int mb_icon_error = 0x10, mb_icon_question = 0x20, mb_icon_warning = 0x30, mb_icon_info = 0x40;
inline constexpr int id_ok = 1, id_cancel = 2, id_yes = 6, id_no = 7;

class host {
public:
    virtual ~host() = default;
    // Both may be called from any thread; they run on the UI thread and
    // block the caller until answered.
    virtual int message_box(const std::string& text, const std::string& caption, int flags) = 0;
    // Empty when cancelled.
    virtual std::string pick_folder(const std::string& caption) = 0;
    virtual void load_url(const std::string& url) = 0;
    virtual void show() = 0;
    virtual void present() = 0;
    virtual void close() = 0;
};

}  // namespace kit
