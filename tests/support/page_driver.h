#pragma once
// Drives a real window's page from a test: runs script, waits for
// conditions, saves screenshots.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/kit/webkit_window.h"

namespace test_support {

// How long a wait may take before the test gives up. Waits return as soon
// as their condition holds, so this only matters on a loaded machine or
// when the condition never comes: a minute is far beyond either.
constexpr int wait_timeout_ms = 60000;

// Runs an async function body in the page; its result as JSON text,
// "undefined", or "ERROR: message" (also when the page gave no answer in time).
std::string eval(kit::webkit_window& w, const std::string& body, int timeout_ms = wait_timeout_ms);
// Re-runs body until it returns true. On timeout the failure says what was
// awaited and what the page last answered.
::testing::AssertionResult wait_for(kit::webkit_window& w, const std::string& body, int timeout_ms = wait_timeout_ms);
// Pumps the UI loop until pred holds; on timeout the failure names what was awaited.
::testing::AssertionResult pump_until(const std::function<bool()>& pred, const std::string& what,
                                      int timeout_ms = wait_timeout_ms);
// Saves a PNG of the page under the build's screenshot folder; its path.
std::string screenshot(kit::webkit_window& w, const std::string& name);

}  // namespace test_support
