/*
 * Ties the main program to the crash library. The guard values carry on_crash as their callback;
 * on a crash it builds the report text once, adds it to the log and then sends the same text to
 * the server.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "crash/crash_guard.h"
#include "crash/crash_report.h"
#include "crash/crash_upload.h"
#include "platform/os/state_folder.h"

namespace {

constexpr const char* crash_log = "crash_dump.log";
constexpr const char* main_app_version = "2.1.3.40";
// Data segments, handle data and thread information.
constexpr uint32_t main_minidump_type = 0x1005;

void append_to_log(const std::string& text) {
    const std::string path = os::state_file(crash_log);
    // Without a state folder only the log is skipped; the upload still follows.
    if (path.empty()) return;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text or be interrupted by a signal, so the loop goes on
        // from where it stopped.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace

crash_guard_values main_crash_guard_values(std::string upload_address) {
    crash_guard_values v;
    v.app_id = "QDR";
    v.app_version = main_app_version;
    v.upload_address = std::move(upload_address);
    v.minidump_type = main_minidump_type;
    v.callback = on_crash;
    return v;
}

std::string main_crash_text(const crashlib::callback_info* info) {
    // Either pointer may be null; the report then has code 0 and no frames.
    const crashlib::exception_pointers* pointers =
        info != nullptr && info->exception != nullptr ? info->exception->pointers : nullptr;
    crash_report report;
    report.capture(pointers);
    return report.text();
}

int on_crash(const crashlib::callback_info* info) {
    const std::string text = main_crash_text(info);
    // Logged before sending, so the text is on disk even when the upload fails.
    append_to_log(text);
    upload_crash_report(text);
    return 1;
}
