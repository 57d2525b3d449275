/*
 * Turns the window's callback calls into blocking ones for tests: a call is started, then the UI
 * loop is pumped until the callback sets a flag or the time runs out. wait_for builds on eval by
 * asking again and again.
 */
#include "tests/support/page_driver.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "platform/kit/app.h"

namespace test_support {

namespace {

// Tenths are cut, not rounded: 1250 ms reads "1.2 s".
std::string seconds_text(int ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s"; }

}  // namespace

std::string eval(kit::webkit_window& w, const std::string& body, int timeout_ms) {
    // The callback shares ownership of the state because it may still fire after a timeout, when
    // this call has returned. The preset text is the result if no answer comes.
    auto state = std::make_shared<std::pair<bool, std::string>>(
        false, "ERROR: no answer from the page in " + seconds_text(timeout_ms));
    w.eval(body, [state](bool ok, std::string r) {
        state->second = ok ? std::move(r) : "ERROR: " + r;
        state->first = true;
    });
    kit::pump_until([&] { return state->first; }, timeout_ms);
    return state->second;
}

::testing::AssertionResult wait_for(kit::webkit_window& w, const std::string& body, int timeout_ms) {
    // The monotonic clock counts microseconds, hence the factor 1000.
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    std::string last = "(never asked)";
    for (;;) {
        const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
        if (left_ms <= 0) break;
        // Each try gets only the time left, so one silent page call cannot stretch the total wait.
        last = eval(w, body, static_cast<int>(std::max<gint64>(left_ms, 1)));
        if (last == "true") return ::testing::AssertionSuccess();
        // The predicate never holds, so this just runs the loop for 20 ms, letting the page move
        // on before the next question.
        kit::pump_until([] { return false; }, 20);
    }
    return ::testing::AssertionFailure() << "waited " << seconds_text(timeout_ms)
                                         << " for the page to answer true to: " << body
                                         << "\n  its last answer: " << last;
}

::testing::AssertionResult pump_until(const std::function<bool()>& pred, const std::string& what, int timeout_ms) {
    if (kit::pump_until(pred, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << seconds_text(timeout_ms) << " for " << what;
}

std::string screenshot(kit::webkit_window& w, const std::string& name) {
    std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    auto state = std::make_shared<std::pair<bool, bool>>(false, false);
    w.snapshot(path, [state](bool ok) { *state = {true, ok}; });
    // first means answered and second means saved; a timeout or a failed save both return an empty
    // path.
    kit::pump_until([&] { return state->first; }, wait_timeout_ms);
    return state->second ? path : std::string();
}

}  // namespace test_support
