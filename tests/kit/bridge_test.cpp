// The script bridge and the URL schemes in the real web engine.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/kit/app.h"
#include "platform/kit/value.h"
#include "platform/kit/webkit_window.h"
#include "tests/support/page_driver.h"

namespace {

using kit::value;

// Served by test_handler::on_load_data. The module sets the ready mark last, after its import has
// been used, so the mark also shows that lib.js arrived. The inline script leaves its own mark
// only if the engine lets it run.
const std::map<std::string, std::string> pages = {
    {"this://app/t.htm",
     "<!DOCTYPE html><html><head><meta charset=utf-8><script type=module src=\"t.js\"></script>"
     "<script>window.inline_ran = 1;</script></head><body></body></html>"},
    {"this://app/t.js",
     "import { twice } from './lib.js';\n"
     "window.cpp = Window.this.frame; window.twice = twice(2); document.body.dataset.ready = '1';"},
    {"this://app/lib.js", "export function twice(x) { return 2 * x; }"},
};

// Stands in for the application behind the window: it offers methods to the page and answers its
// requests. State that several threads touch, released and ran_on_ui, is atomic.
class test_handler : public kit::window_handler {
public:
    test_handler() {
        p.class_name = "frame";
        // Each entry gives a name, the number of arguments and the function. A last field of true
        // lets the entry run off the UI thread.
        p.methods = {
            {"echo", 1, [](const std::vector<value>& a) { return a[0]; }},
            {"add", 2, [](const std::vector<value>& a) { return value::integer(a[0].get_int() + a[1].get_int()); }},
            {"big", 0, [](const std::vector<value>&) { return value::int64((1LL << 40) + 3); }},
            {"kinds", 3,
             [](const std::vector<value>& a) {
                 // Answers with the type number of each argument, so a test can see how a script
                 // value arrived.
                 value out = value::array();
                 for (const auto& v : a) out.append(value::integer(static_cast<int>(v.type())));
                 return out;
             }},
            {"fail_runtime", 0, [](const std::vector<value>&) -> value { throw std::runtime_error("disk gone"); }},
            {"fail_logic", 0, [](const std::vector<value>&) -> value { throw std::out_of_range("index"); }},
            {"fail_value", 0, [](const std::vector<value>&) { return value::make_error("not available"); }},
            {"later", 2,
             [this](const std::vector<value>& a) {
                 // Copied out of the arguments, because the worker goes on using the function and
                 // the count after this call has returned.
                 value cb = a[0];
                 int n = a[1].get_int();
                 // Called on the UI thread before the reply, and from a worker.
                 cb.call2(value::from_utf8("ui"), value::integer(0));
                 workers.emplace_back([cb, n] {
                     for (int i = 1; i <= n; ++i) {
                         value m = value::map();
                         // Above the 32-bit range, so the size must cross as a 64-bit integer.
                         m.set_item("size", value::int64(5000000000LL + i));
                         cb.call2(value::from_utf8("worker"), m);
                     }
                 });
                 return value::from_utf8("started");
             }},
            // Waits on something slow, as a disk read may: off the UI thread.
            {"slow", 1,
             [this](const std::vector<value>& a) -> value {
                 while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 // Thrown off the UI thread, and still expected in the page as a rejected promise.
                 if (a[0].to_utf8() == "throw") throw std::runtime_error("disk hangs");
                 ran_on_ui = kit::on_ui_thread();
                 return value::from_utf8("slow " + a[0].to_utf8());
             },
             true},
            {"keep", 1,
             [this](const std::vector<value>& a) {
                 // Holds the page's function beyond the call that brought it, so the page must
                 // keep it alive until it is released.
                 kept = a[0];
                 return value();
             }},
            {"drop", 0,
             [this](const std::vector<value>&) {
                 // Letting go of the last value held here is what allows the page to free the
                 // function.
                 kept.clear();
                 return value();
             }},
        };
    }
    ~test_handler() override {
        // Destroying a thread that is still joinable ends the program, so each worker is waited
        // for.
        for (auto& t : workers) t.join();
    }
    int on_load_data(kit::load_request& r) override {
        requests.push_back(r.url);
        auto it = pages.find(r.url);
        // The data is handed over before the return, and load_default then covers both outcomes:
        // an answered request, and a miss for which no data was given.
        if (it != pages.end()) r.data_ready(it->second.data(), it->second.size());
        if (r.url == "rec:gone") return kit::load_discard;
        return kit::load_default;
    }
    const kit::passport& get_passport() override { return p; }

    kit::passport p;
    std::atomic<bool> released{false};
    // Starts as true, so only a call that really ran on another thread can turn it false.
    std::atomic<bool> ran_on_ui{true};
    std::vector<std::thread> workers;
    std::vector<std::string> requests;
    value kept;
};

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<kit::webkit_window>(&handler, kit::window_options{});
        window->show();
        window->load_url("this://app/t.htm");
        // A fatal failure in SetUp skips the test's body, so no test runs against a page that is
        // not ready.
        ASSERT_TRUE(wait_for("return !!document.body && document.body.dataset.ready === '1'"));
    }

    // The result comes back as JSON text, which is why expected strings carry their own quotes.
    std::string eval(const std::string& body) { return test_support::eval(*window, body); }
    ::testing::AssertionResult wait_for(const std::string& body) { return test_support::wait_for(*window, body); }

    // Declared before the window that points to it. Members are destroyed in reverse, so the
    // window goes first.
    test_handler handler;
    std::unique_ptr<kit::webkit_window> window;
};

TEST_F(Bridge, ACloseFromTheWindowManagerGoesToThePageThatClaimsIt) {
    bool closed = false;
    window->on_closed([&] { closed = true; });
    GtkWindow* gtk = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->web_view())));
    // Awaiting the claim makes sure the window knows of it before the close is tried.
    EXPECT_EQ(eval("window.asked = 0; await Window.this.onCloseRequest(() => { window.asked += 1; }); return 1"), "1");
    // What the window manager's close button does: the page is asked, the window stays.
    gtk_window_close(gtk);
    EXPECT_TRUE(wait_for("return window.asked === 1"));
    EXPECT_FALSE(closed);
    // The page closes it itself once it is done.
    eval("Window.this.close(); return 1");
    // Closing takes turns of the main loop, so the test pumps it until the callback has run.
    EXPECT_TRUE(test_support::pump_until([&] { return closed; }, "the window to close"));
}

TEST_F(Bridge, AWindowWhosePageClaimsNothingClosesAtOnce) {
    bool closed = false;
    window->on_closed([&] { closed = true; });
    // The page claims the close and then gives it up with null, so this also covers a claim that
    // was withdrawn.
    EXPECT_EQ(eval("await Window.this.onCloseRequest(() => {}); await Window.this.onCloseRequest(null); return 1"),
              "1");
    gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->web_view()))));
    EXPECT_TRUE(test_support::pump_until([&] { return closed; }, "the window to close"));
}

TEST_F(Bridge, ModulesLoadAndInlineScriptsAreBlocked) {
    EXPECT_EQ(eval("return window.twice"), "4");
    EXPECT_EQ(eval("return window.inline_ran === undefined"), "true");
}

TEST_F(Bridge, ValuesRoundTrip) {
    EXPECT_EQ(eval("return await cpp.add(2, 40)"), "42");
    // 2^40 + 3, which does not fit in 32 bits.
    EXPECT_EQ(eval("return await cpp.big()"), "1099511627779");
    // The page turns the object into JSON and eval encodes that string again, hence the doubled
    // escapes.
    EXPECT_EQ(eval("return JSON.stringify(await cpp.echo({a: [1, 2.5, 'é😀'], b: true, c: null, d: {e: -3}}))"),
              R"("{\"a\":[1,2.5,\"é😀\"],\"b\":true,\"c\":null,\"d\":{\"e\":-3}}")");
    // Markup is passed on as plain text, and the NUL does not end the string.
    EXPECT_EQ(eval("return await cpp.echo('<b>x</b>\\u0000y')"), R"("<b>x</b>\u0000y")");
    // Integral numbers become integers, others doubles; missing arguments are undefined.
    EXPECT_EQ(eval("return await cpp.kinds(7, 7.0, 7.5)"), "[3,3,5]");
    // One argument given and three declared: the other two are filled in as undefined, type 0.
    EXPECT_EQ(eval("return await cpp.kinds(1)"), "[3,0,0]");
    // 2147483648 is one more than the largest 32-bit integer, so it arrives as the 64-bit type 4
    // instead of 3. The string is type 6.
    EXPECT_EQ(eval("return await cpp.kinds(2147483648, 'x', undefined)"), "[4,6,0]");
    EXPECT_EQ(eval("return cpp.add.length"), "2");
}

TEST_F(Bridge, AnEntryMarkedOffTheUiThreadLeavesThePageAnsweringUntilItReturns) {
    // The promises are not awaited, so this script returns while both calls are still waiting for
    // released.
    eval(
        "window.slow = []; for (const w of ['a', 'throw'])"
        "  cpp.slow(w).then((v) => window.slow.push(v), (e) => window.slow.push('rejected ' + e.message));"
        "return 1");
    // Both wait; the page and the window answer meanwhile.
    EXPECT_EQ(eval("return [window.slow.length, await cpp.add(2, 3)]"), "[0,5]");
    // Lets both waiting calls go on, one to its result and the other to its exception.
    handler.released = true;
    EXPECT_TRUE(wait_for("return window.slow.length === 2"));
    // Sorted because the two calls may finish in either order.
    EXPECT_EQ(eval("return window.slow.sort()"), R"(["rejected disk hangs","slow a"])");
    EXPECT_FALSE(handler.ran_on_ui.load());
}

TEST_F(Bridge, ErrorsRejectWithTheirText) {
    // Reports whether the rejection is a real Error object and what its message says, as in
    // "true:index".
    const char* probe =
        "try { await cpp.%s(); return 'resolved'; } catch (e) { return (e instanceof Error) + ':' + e.message; }";
    // Three ways to fail: a runtime_error, an out_of_range and a returned error value. The page
    // must not be able to tell them apart except by the text.
    for (const char* name : {"fail_runtime", "fail_logic", "fail_value"}) {
        char body[256];
        std::snprintf(body, sizeof body, probe, name);
        std::string expected = std::string("\"true:") +
                               (std::string(name) == "fail_runtime" ? "disk gone"
                                : std::string(name) == "fail_logic" ? "index"
                                                                    : "not available") +
                               "\"";
        EXPECT_EQ(eval(body), expected) << name;
    }
    // A name not in the passport must fail as well, whether by an exception or a rejection.
    EXPECT_EQ(eval("try { await Window.this.frame.nope(); return 'x'; } catch (e) { return 'no method'; }"),
              "\"no method\"");
}

TEST_F(Bridge, CallbacksArriveAfterTheReplyFromAnyThread) {
    eval(
        "window.events = []; cpp.later((who, arg) => events.push([who, arg]), 3).then(r => events.push(['reply', r])); "
        "return 1");
    // Five events: the reply, the call from the UI thread and three from the worker.
    EXPECT_TRUE(wait_for("return events.length === 5"));
    // The handler calls back before it returns, yet the reply comes first. A page can therefore
    // finish handling the reply before it sees any callback.
    EXPECT_EQ(eval("return events[0]"), R"(["reply","started"])");
    EXPECT_EQ(eval("return events[1]"), R"(["ui",0])");
    // The worker's last call has i = 3, so its size is 5000000000 + 3 and its calls have kept
    // their order.
    EXPECT_EQ(eval("return events[4]"), R"(["worker",{"size":5000000003}])");
}

TEST_F(Bridge, ReleasedFunctionsAreFreedInThePage) {
    eval("window.hits = 0; await cpp.keep(() => hits++); return 1");
    ASSERT_TRUE(handler.kept.is_function());
    // Called after keep has returned, which works only while the page still holds the function.
    handler.kept.call_with({});
    EXPECT_TRUE(wait_for("return hits === 1"));
    eval("await cpp.drop(); return 1");
    // The count has not moved, so releasing the function did not call it, and the page still
    // answers.
    EXPECT_EQ(eval("return hits"), "1");
}

TEST_F(Bridge, PagesOfOtherOriginsAreNotAnswered) {
    window->load_url("about:blank");
    // Both conditions are needed: the new address alone does not tell that the page has finished
    // loading.
    ASSERT_TRUE(test_support::pump_until([&] { return window->uri() == "about:blank" && !window->is_loading(); },
                                         "about:blank to load"));
    // The script objects exist on this page too. The call is turned down because of the page's
    // origin, and the promise is rejected instead of staying open.
    EXPECT_EQ(eval("try { await Window.this.frame.add(1, 2); return 'answered'; } catch (e) { return e.message; }"),
              "\"refused\"");
}

// What the web engine asked about navigations to one address: whether it
// asked at all, and whether the window left the decision to the engine.
struct navigation_watch {
    std::string target;
    bool asked = false;
    bool passed_on = false;

    static bool names_target(navigation_watch* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        // Has to come first, because the cast below does not fit every kind of policy decision.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
        auto* nav =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        return uri && w->target == uri;
    }
    // Emission hooks run before every handler, so this sees each question.
    static gboolean on_asked(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
        auto* w = static_cast<navigation_watch*>(data);
        // params[0] is the web view that emitted the signal. The decision and its type follow as 1
        // and 2.
        auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
        if (names_target(w, decision, static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]))))
            w->asked = true;
        // TRUE keeps the hook installed for the next emission.
        return TRUE;
    }
    // Connected after the window's own handler: reached only when it did not decide.
    static gboolean on_passed_on(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto* w = static_cast<navigation_watch*>(data);
        if (names_target(w, decision, type)) w->passed_on = true;
        // FALSE leaves the decision open, so watching does not change the outcome.
        return FALSE;
    }
};

TEST_F(Bridge, NavigationAwayFromTheAppIsBlocked) {
    navigation_watch watch{"file:///etc/hostname"};
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const gulong hook = g_signal_add_emission_hook(signal, 0, navigation_watch::on_asked, &watch, nullptr);
    const gulong watcher =
        g_signal_connect(window->web_view(), "decide-policy", G_CALLBACK(navigation_watch::on_passed_on), &watch);
    window->load_url(watch.target);
    // The decision is made in the same emission that asked for it.
    EXPECT_TRUE(test_support::pump_until([&] { return watch.asked; }, "the web engine to ask about the navigation"));
    // Both have to go before the test returns, because they point to the local watch. The hook
    // belongs to the signal and would go on firing for the windows of later tests.
    g_signal_handler_disconnect(window->web_view(), watcher);
    g_signal_remove_emission_hook(signal, hook);
    // Asked but never passed on means that the window's own handler made the decision.
    EXPECT_FALSE(watch.passed_on) << "the window left the navigation to the web engine";
    EXPECT_EQ(window->uri(), "this://app/t.htm");
}

TEST_F(Bridge, EveryRequestIsFinished) {
    // A miss and a discarded request both fail instead of hanging the page.
    std::string body =
        "const load = (src) => new Promise((ok) => { const i = new Image(); i.onload = () => ok('load'); "
        "i.onerror = () => ok('error'); i.src = src; });"
        "return [await load('this://app/missing.png'), await load('rec:gone'), await load('ext:.jpg')];";
    // Each image settles through onload or onerror. A request left unfinished would settle neither
    // and block the await.
    EXPECT_EQ(eval(body), R"(["error","error","error"])");
}

// Dialogs run a nested loop on the UI thread: answer them from a timer there.
template <typename Check, typename Act>
void answer_dialog_when_shown(Check is_dialog, Act act) {
    struct probe {
        Check is_dialog;
        Act act;
    };
    // On the heap because the timer outlives this call. The destroy notification deletes it once
    // the timer is removed.
    auto* p = new probe{is_dialog, act};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* pr = static_cast<probe*>(data);
            // The list belongs to the caller and is freed below, but the widgets in it do not.
            GList* tops = gtk_window_list_toplevels();
            GtkWidget* found = nullptr;
            for (GList* l = tops; l; l = l->next)
                if (pr->is_dialog(GTK_WIDGET(l->data)) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    found = GTK_WIDGET(l->data);
            g_list_free(tops);
            // The dialog is not up yet, so the timer looks again in 50 ms.
            if (!found) return G_SOURCE_CONTINUE;
            pr->act(found);
            return G_SOURCE_REMOVE;
        },
        p, [](gpointer data) { delete static_cast<probe*>(data); });
}

TEST_F(Bridge, MessageBoxFromAWorkerThreadRunsOnTheUiThread) {
    // -1 marks that no answer has come yet.
    std::atomic<int> answer{-1};
    std::string title;
    answer_dialog_when_shown([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); },
                             [&title](GtkWidget* d) {
                                 title = gtk_window_get_title(GTK_WINDOW(d));
                                 gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
                             });
    // message_box blocks its caller until the dialog is answered, so it runs on a worker while
    // this thread stays free to show the dialog.
    std::thread worker(
        [&] { answer = window->message_box("Disk removed", "Restomel", kit::mb_yesno | kit::mb_icon_question); });
    EXPECT_TRUE(test_support::pump_until([&] { return answer.load() != -1; }, "the message box's answer"));
    // Joined only after the pump. Joining first would block the UI thread that the worker is
    // waiting for.
    worker.join();
    EXPECT_EQ(title, "Restomel");
    EXPECT_EQ(answer.load(), kit::id_yes);
}

TEST_F(Bridge, FolderPickerAnswersEmptyWhenCancelled) {
    // Starts as a text the picker would not return, so the empty answer must have come from the
    // cancelled dialog.
    std::string chosen = "unset";
    std::atomic<bool> finished{false};
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    answer_dialog_when_shown([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); },
                             [&action](GtkWidget* d) {
                                 action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d));
                                 gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
                             });
    std::thread worker([&] {
        chosen = window->pick_folder("Choose output");
        // Set after chosen, so that the pump cannot stop before the result is there.
        finished = true;
    });
    EXPECT_TRUE(test_support::pump_until([&] { return finished.load(); }, "the folder picker to return"));
    worker.join();
    // Read from the dialog while it was open, this shows that it asked for a folder and not for a
    // file.
    EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(chosen, "");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Runs after GoogleTest has taken its own options out of argv. Without a display no window can
    // be made, so the program stops with 1 instead of failing each test.
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
