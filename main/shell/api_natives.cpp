#include "main/shell/api_natives.h"

#include <spdlog/spdlog.h>

#include <string>
#include <system_error>
#include <thread>

#include "crash/crash_upload.h"
#include "main/shell/script_args.h"
#include "platform/net/api_sender.h"
#include "platform/net/api_settings.h"
#include "platform/os/deployment_settings.h"
#include "platform/os/system_info.h"

namespace {

using kit::value;

std::string text_arg(const std::vector<value>& a, std::size_t i) {
    return i < a.size() ? as_text8(a[i]) : std::string();
}

template <typename Work>
void start_thread(Work work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        // No thread: the request is lost.
    }
}

void load_settings() {
    api_server_settings settings = read_api_server_settings(deployment_setting);
    if (!settings.problem.empty()) spdlog::debug("server API: {}", settings.problem);
    store_api_server_settings(std::move(settings));
}

}  // namespace

void prepare_server_api() {
    load_settings();
    set_crash_os_version(os_version_text());
}

value native_api_request(frame&, const std::vector<value>& a) {
    // Read again for each request, like every deployment setting, so an
    // edited deployment.ini applies without a restart.
    load_settings();
    start_thread([method = text_arg(a, 0), path = text_arg(a, 1), headers = text_arg(a, 2), body = text_arg(a, 3),
                  callback = a.size() > 4 ? a[4] : value()] {
        const std::string reply = send_api_request(method, path, headers, body, 0);
        if (callback.is_function()) callback.call1(value::from_utf8(reply));
    });
    return value::from_utf8("submitted");
}

value native_send_crash_report(frame&, const std::vector<value>& a) {
    prepare_server_api();
    // On a thread, so a server that is slow or gone cannot freeze the window.
    start_thread([text = text_arg(a, 0)] { upload_crash_report(text); });
    return {};
}
