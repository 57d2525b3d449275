#pragma once
// Sends a crash report's text to the server API.
#include <string>

// Sends nothing for a text that contains "unknown image format"; a failed
// upload is lost. Blocks until the sender returns.
void upload_crash_report(const std::string& crash_text);

// The system description sent with crash reports ("unknown" until set);
// the program sets it at start-up, where it can still be worked out.
void set_crash_os_version(std::string text);
