#include "crash/crash_guard.h"

#include <cstring>
#include <string>

#include "platform/os/state_folder.h"

crash_guard::crash_guard(const crash_guard_values& values) {
    crashlib::install_info info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    info.app_id = values.app_id.c_str();
    info.app_version = values.app_version.c_str();
    info.upload_url = values.upload_address.c_str();
    // The library's own settings: upload over the web first, never by mail.
    info.priorities[0] = 1;
    info.priorities[1] = -1;
    info.priorities[2] = -1;
    info.flags = 0x843FFF;
    info.minidump_type = values.minidump_type;
    // Reports of an installed program go to the user's state folder; the
    // library makes only the last folder, so the state folder is made here.
    const std::string state = os::state_folder();
    const std::string report_folder =
        state.empty() ? std::string(crash_report_folder) : state + "/" + crash_report_folder;
    info.report_folder = report_folder.c_str();
    if (crashlib::install(&info) != 0) {
        char reason[256];
        crashlib::last_error_text(reason, sizeof reason);
        last_error_ = reason;
        return;
    }
    crashlib::set_crash_callback(values.callback, nullptr);
    installed_ = true;
}

crash_guard::~crash_guard() { crashlib::uninstall(); }
