#pragma once
// Sends a crash report's text to the server API.
#include <string>

// Sends nothing for a text that contains "unknown image format"; a failed
// upload is lost. Blocks until the sender returns.
void upload_crash_report(const std::string& crash_text);

// The form body of a crash report: app_version, os_version, exception_msg, user_id.
std::string crash_report_body(const std::string& app_version, const std::string& system, const std::string& text);
// Posts a crash report with the given header lines (a JSON array of texts),
// unless its text contains "unknown image format". Blocks until the sender returns.
void post_crash_report(const std::string& header_lines, const std::string& app_version, const std::string& system,
                       const std::string& text);

// The system description sent with crash reports ("unknown" until set);
// the program sets it at start-up, where it can still be worked out.
void set_crash_os_version(std::string text);
