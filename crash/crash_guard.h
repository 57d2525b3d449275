#pragma once
// Installs the crash-report library for as long as the guard lives.
#include <cstdint>
#include <string>

#include "platform/crashlib/crashlib.h"

struct crash_guard_values {
    std::string app_id;
    std::string app_version;
    std::string upload_address;  // where the library's own reports go: a deployment setting
    uint32_t minidump_type = 0;
    crashlib::crash_callback callback = nullptr;
};

// The report folder, inside the state folder (os::state_folder).
inline constexpr const char* crash_report_folder = "cache";
// The deployment setting naming the upload address of the library's own reports.
inline constexpr const char* crash_upload_address_setting = "crash_upload_address";

class crash_guard {
public:
    // On failure the library's reason is kept and nothing else happens.
    explicit crash_guard(const crash_guard_values& values);
    // Uninstalls the library.
    ~crash_guard();
    crash_guard(const crash_guard&) = delete;
    crash_guard& operator=(const crash_guard&) = delete;

    bool installed() const { return installed_; }
    const std::string& last_error() const { return last_error_; }

private:
    bool installed_ = false;
    std::string last_error_;
};

// The main program's values: "QDR", its version, the data-segment, handle
// and thread minidump, and on_crash.
crash_guard_values main_crash_guard_values(std::string upload_address);

// The main program's crash callback: the text report goes to the end of
// "crash_dump.log" in the state folder and to the server API. Returns 1.
int on_crash(const crashlib::callback_info* info);

// The main program's report of a crash, as on_crash writes and sends it.
std::string main_crash_text(const crashlib::callback_info* info);
