#pragma once
// Drives a real window's page from a test: runs script, waits for
// conditions, saves screenshots.
#include <string>

#include "platform/kit/webkit_window.h"

namespace test_support {

// Runs an async function body in the page; its result as JSON text,
// "undefined", or "ERROR: message".
std::string eval(kit::webkit_window& w, const std::string& body, int timeout_ms = 10000);
// Re-runs body until it returns true; false on timeout.
bool wait_for(kit::webkit_window& w, const std::string& body, int timeout_ms = 10000);
// Saves a PNG of the page under the build's screenshot folder; its path.
std::string screenshot(kit::webkit_window& w, const std::string& name);

}  // namespace test_support
