/*
 * Turns a crash into report text, posts it with the stored serial and system description, then
 * attaches the raw journal if the text names the parser library or the exception has the
 * failed-parse type. report_failed_parse files an exception of that type itself, without a real
 * fault. The upload values start as placeholders, so a report can be put together before
 * set_worker_upload_values has run.
 */
#include "worker/worker_crash.h"

#include <dlfcn.h>

#include <mutex>

#include "crash/crash_report.h"
#include "crash/crash_upload.h"
#include "platform/os/process_info.h"
#include "platform/os/state_folder.h"
#include "worker/parser_library.h"

namespace {

constexpr const char* worker_upload_version = "2025.03.26.0937_LF";
constexpr const char* attachment_name = "LogFile";
constexpr std::size_t serial_length = 50;

// Set by prepare_worker_crash_upload on the main thread, read by the
// crash callback; guarded by upload_values_mutex.
std::mutex upload_values_mutex;
std::string goods_serial_value = "UNK";
std::string system_value = "unknown";

void attach_journal() {
    // By absolute path, as the worker binds it; the crash may have come
    // before the worker bound the library.
    void* module = dlopen((os::program_folder() + "/" + parser_library_file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return;
    // Found by name only, so the compiler cannot check this signature against the library's; the
    // two must be kept in step by hand.
    auto get_logfile = reinterpret_cast<int (*)(const char*)>(dlsym(module, "get_logfile"));
    if (get_logfile == nullptr) return;
    const std::string path = os::state_file(journal_attachment_path);
    if (path.empty()) return;
    // Must come before add_file, which is given the path this call is to fill.
    get_logfile(path.c_str());
    crashlib::add_file(path.c_str(), attachment_name, attachment_name, 1);
}

}  // namespace

std::string worker_goods_serial(const std::string& setting) {
    if (setting.size() != serial_length) return "UNK";
    // worker_crash_header puts the serial between quotes without escaping it; digits and a to f
    // cannot break that text.
    for (char c : setting)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "UNK";
    return setting;
}

void set_worker_upload_values(std::string goods_serial, std::string system) {
    std::lock_guard<std::mutex> lock(upload_values_mutex);
    goods_serial_value = std::move(goods_serial);
    system_value = std::move(system);
}

void report_failed_parse() {
    crashlib::exception_info info{};
    info.size = sizeof info;
    // There is no fault to describe here; worker_crash_text passes this null on to capture.
    info.pointers = nullptr;
    info.exception_type = failed_parse_type;
    info.code = failed_parse_code;
    crashlib::report_exception(&info);
}

std::string worker_crash_text(const crashlib::callback_info* info) {
    const crashlib::exception_pointers* pointers =
        info != nullptr && info->exception != nullptr ? info->exception->pointers : nullptr;
    // A null info or a null exception also ends up as null pointers, so the callback still
    // produces a text.
    crash_report report(frame_line_form::address_only);
    report.capture(pointers);
    return report.text();
}

std::string worker_crash_header(const std::string& goods_serial) {
    return "[\"Goods-Serial: " + goods_serial + "\", \"Channel-Serial: 001\"]";
}

std::string worker_crash_body(const std::string& report_text, const std::string& system) {
    return crash_report_body(worker_upload_version, system, report_text);
}

bool attaches_journal(const std::string& report_text, int32_t exception_type) {
    // The type is tested as well because a failed parse need not leave the library's name in the
    // text.
    return exception_type == failed_parse_type || report_text.find(parser_library_file) != std::string::npos;
}

void upload_worker_crash_report(const std::string& report_text) {
    std::string serial;
    std::string system;
    {
        // Copies the values and releases the lock before posting, so the network call does not
        // hold up set_worker_upload_values.
        std::lock_guard<std::mutex> lock(upload_values_mutex);
        serial = goods_serial_value;
        system = system_value;
    }
    post_crash_report(worker_crash_header(serial), worker_upload_version, system, report_text);
}

int on_worker_crash(const crashlib::callback_info* info) {
    const std::string text = worker_crash_text(info);
    // Posted before the journal is touched, so trouble while loading the library or writing the
    // journal cannot cost the report itself.
    upload_worker_crash_report(text);
    // Without an exception the type counts as 0, which leaves the decision to the report text.
    const int32_t type = info != nullptr && info->exception != nullptr ? info->exception->exception_type : 0;
    if (attaches_journal(text, type)) attach_journal();
    return 1;
}
