// The script bridge: messages from the page name a published native (or a
// window control) and its arguments; the reply goes back as tagged JSON.
// Script functions handed over by the page become function values that call
// back into the page that made them, and only while that page is loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/utf_convert.h"
#include "platform/kit/app.h"
#include "platform/kit/webkit_window_impl.h"

namespace kit {

namespace {

// A script function living in one page of one window.
class page_function final : public function_handle {
public:
    // Records the page generation at creation, so later calls can tell whether that page is still
    // the current one.
    page_function(std::shared_ptr<std::atomic<webkit_window*>> alive, std::shared_ptr<std::atomic<unsigned>> generation,
                  long long id)
        : alive_(std::move(alive)), generation_(std::move(generation)), born_(generation_->load()), id_(id) {}

    // Frees the function's entry in the page's map once the last native holder lets go. The
    // release is queued behind calls already posted, so those still find the function.
    ~page_function() override { run("window.__kit&&__kit.release(" + std::to_string(id_) + ")"); }

    // May be called from any thread, as the script is only posted here and evaluated later;
    // nothing comes back from the page's function.
    void call(std::vector<value> args) override {
        value list = value::array();
        for (auto& a : args) list.append(std::move(a));
        run("window.__kit&&__kit.invoke(" + std::to_string(id_) + "," + list.to_json() + ")");
    }

private:
    void run(std::string script) {
        // Captures copies of the members instead of this, because the destructor also posts
        // through here and the object is gone by the time the lambda runs.
        post_to_ui([alive = alive_, generation = generation_, born = born_, script = std::move(script)] {
            webkit_window* w = alive->load();
            // Drops the script if the window is gone or has moved to another page. Ids restart at
            // 1 in each page, so a stale id could otherwise name a different function.
            if (!w || generation->load() != born) return;
            webkit_web_view_evaluate_javascript(w->web_view(), script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    std::shared_ptr<std::atomic<webkit_window*>> alive_;
    // Must stay declared before born_, whose initialiser reads this member; the constructor's
    // parameter has been moved from by then.
    std::shared_ptr<std::atomic<unsigned>> generation_;
    unsigned born_;
    long long id_;
};

}  // namespace

// An error becomes {"e": text}, which the page turns into a rejected promise, and an undefined
// result becomes {}, where the page reads a missing v as undefined.
std::string webkit_window::impl::reply_json(const value& result) {
    value r = value::map();
    if (result.is_error()) r.set_item("e", value::string(result.get_string()));
    else if (!result.is_undefined()) r.set_item("v", result);
    return r.to_json();
}

// Turns the tagged JSON forms of the page back into values.
value webkit_window::impl::decode_arg(webkit_window* self, const value& v) {
    if (v.is_array()) {
        value out = value::array();
        for (const auto& item : *v.items()) out.append(decode_arg(self, item));
        return out;
    }
    if (!v.is_map()) return v;
    // Only a map with exactly one key can be a tag: {"$fn":3} becomes a callable function and
    // {"$u":1} undefined, while {"$fn":3,"x":1} is decoded as an ordinary map.
    if (v.length() == 1) {
        value fn = v.get_item("$fn");
        if (fn.has_integer_data())
            return value::function(std::make_shared<page_function>(self->alive_, self->generation_, fn.get_int64()));
        if (!v.get_item("$u").is_undefined()) return {};
    }
    value out = value::map();
    // Keys are held as UTF-16 but set_item takes UTF-8; nested values are decoded in turn, so
    // functions deep inside an object work too.
    for (const auto& [k, item] : *v.entries()) out.set_item(base::utf16_to_utf8(k), decode_arg(self, item));
    return out;
}

namespace {

void send_reply(JSCContext* context, WebKitScriptMessageReply* reply, const value& result) {
    std::string json = webkit_window::impl::reply_json(result);
    JSCValue* answer = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
}

// Used on the worker thread, where an escaping exception would end the whole program; it becomes
// an error value and rejects the promise instead.
value run_entry(const method& m, const std::vector<value>& args) {
    try {
        return m.entry(args);
    } catch (const std::exception& e) {
        return value::make_error(e.what());
    } catch (...) {
        return value::make_error("unknown error");
    }
}

}  // namespace

// The reply goes back on the UI thread, to the page that asked, while it is
// still loaded.
bool webkit_window::impl::answer_later(webkit_window* self, const method& m, std::vector<value> args,
                                       JSCContext* context, WebKitScriptMessageReply* reply) {
    // The extra references keep the reply and its context valid after on_message returns. Each
    // path below gives them back exactly once.
    auto* held_reply = webkit_script_message_reply_ref(reply);
    auto* held_context = static_cast<JSCContext*>(g_object_ref(context));
    auto alive = self->alive_;
    auto generation = self->generation_;
    const unsigned born = generation->load();
    try {
        // The method is copied into the thread, so the entry does not depend on the passport while
        // it runs.
        std::thread([entry = m, args = std::move(args), held_reply, held_context, alive, generation, born] {
            value result = run_entry(entry, args);
            post_to_ui([result = std::move(result), held_reply, held_context, alive, generation, born] {
                // If the page has gone, the result is discarded, but the references are still
                // released.
                if (alive->load() && generation->load() == born) send_reply(held_context, held_reply, result);
                webkit_script_message_reply_unref(held_reply);
                g_object_unref(held_context);
            });
        }).detach();
    } catch (const std::system_error&) {
        // The thread could not be started, so the caller must reply itself.
        webkit_script_message_reply_unref(held_reply);
        g_object_unref(held_context);
        return false;
    }
    return true;
}

// Runs on the UI thread for each message of the page. Each path either replies at the end or has
// handed the reply to answer_later.
gboolean webkit_window::impl::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                         gpointer data) {
    auto* self = static_cast<webkit_window*>(data);
    value result;
    const char* page = webkit_web_view_get_uri(self->view_);
    // Checked before the message is parsed: only a string from a page whose address begins with
    // app_origin goes further.
    if (!page || !std::string_view(page).starts_with(app_origin) || !jsc_value_is_string(message)) {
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
            // Window controls are matched by prefix first, so a published method whose name began
            // with "$kit." would not be reached.
            if (std::string_view(name).starts_with("$kit.")) {
                result = window_control(self, name, args);
            } else {
                const method* found = nullptr;
                for (const auto& m : self->handler_->get_passport().methods)
                    if (m.name == name) {
                        found = &m;
                        break;
                    }
                if (!found) {
                    result = value::make_error("no such function: " + name);
                } else {
                    // Gives the entry exactly arity arguments: with arity 3, a call passing one is
                    // padded with two undefined values, and a fourth argument is dropped.
                    args.resize(static_cast<std::size_t>(found->arity));
                    if (found->off_ui_thread) {
                        // On success the worker owns the reply, so returning here avoids answering
                        // twice.
                        if (impl::answer_later(self, *found, std::move(args), jsc_value_get_context(message), reply))
                            return TRUE;
                        result = value::make_error("no thread for " + name);
                    } else {
                        // Runs inline and holds up the window until it returns; what it throws is
                        // caught below.
                        result = found->entry(args);
                    }
                }
            }
        } catch (const std::exception& e) {
            result = value::make_error(e.what());
        } catch (...) {
            result = value::make_error("unknown error");
        }
    }
    send_reply(jsc_value_get_context(message), reply, result);
    // TRUE tells WebKit that the message has been handled, including when the reply comes later.
    return TRUE;
}

}  // namespace kit
