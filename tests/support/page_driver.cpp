#include "tests/support/page_driver.h"

#include <glib.h>

#include <memory>

#include "platform/kit/app.h"

namespace test_support {

std::string eval(kit::webkit_window& w, const std::string& body, int timeout_ms) {
    auto state = std::make_shared<std::pair<bool, std::string>>(false, "ERROR: timeout");
    w.eval(body, [state](bool ok, std::string r) {
        state->second = ok ? std::move(r) : "ERROR: " + r;
        state->first = true;
    });
    kit::pump_until([&] { return state->first; }, timeout_ms);
    return state->second;
}

bool wait_for(kit::webkit_window& w, const std::string& body, int timeout_ms) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (g_get_monotonic_time() < deadline) {
        if (eval(w, body, timeout_ms) == "true") return true;
        kit::pump_until([] { return false; }, 20);
    }
    return false;
}

std::string screenshot(kit::webkit_window& w, const std::string& name) {
    std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    auto state = std::make_shared<std::pair<bool, bool>>(false, false);
    w.snapshot(path, [state](bool ok) { *state = {true, ok}; });
    kit::pump_until([&] { return state->first; }, 10000);
    return state->second ? path : std::string();
}

}  // namespace test_support
