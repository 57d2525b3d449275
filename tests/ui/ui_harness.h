#pragma once
// The main window as a user sees it, for page scenarios: the real frame,
// the real archive and the web view, driven by script from the test.
#include <memory>
#include <string>
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/webkit_window.h"
#include "tests/support/page_driver.h"

class ui_harness {
public:
    // args as the program would get them after its name (--image=..., ...).
    explicit ui_harness(std::vector<std::string> args = {});
    ~ui_harness();

    // Loads the start page and waits until its script has run.
    ::testing::AssertionResult open_start_page();
    std::string eval(const std::string& body) { return test_support::eval(*window_, body); }
    ::testing::AssertionResult wait_for(const std::string& body, int timeout_ms = test_support::wait_timeout_ms) {
        return test_support::wait_for(*window_, body, timeout_ms);
    }
    // Returns once the script calls the program posted so far (callbacks into
    // the page) are on their way: an eval after it runs after them.
    void flush_page_calls();
    std::string screenshot(const std::string& name) { return test_support::screenshot(*window_, name); }

    // Texts of the message boxes the program showed; each was answered OK.
    std::vector<std::string> message_boxes() const { return *boxes_; }

    frame& main_frame() { return *frame_; }
    kit::webkit_window& window() { return *window_; }

private:
    std::unique_ptr<frame> frame_;
    std::unique_ptr<kit::webkit_window> window_;
    std::shared_ptr<std::vector<std::string>> boxes_ = std::make_shared<std::vector<std::string>>();
    unsigned box_watch_ = 0;
};

// A scan of a test's small image takes seconds; a loaded machine may stretch
// that many times over before the scan is given up.
constexpr int scan_timeout_ms = 3 * test_support::wait_timeout_ms;

// Scans the image's own partition (picked by its label) to the end and
// closes the result dialog; `open` loads the start page first.
::testing::AssertionResult scan_to_results(ui_harness& ui, const std::string& label, bool open = true);

// A screenshot once open dialogs have faded in.
void shot(ui_harness& ui, const std::string& name);

// Shows the scan view over catalogues a test filled itself, as a started scan would.
bool show_seeded_scan_view(ui_harness& ui);
