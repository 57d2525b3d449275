/*
 * Sends the text of a crash to the server API as a form. upload_crash_report collects the serials
 * and the system version from shared state, and post_crash_report builds the body and makes the
 * request.
 */
#include "crash/crash_upload.h"

#include <mutex>

#include "platform/net/api_sender.h"
#include "platform/net/json_text.h"
#include "platform/net/shared_state.h"
#include "platform/net/url_encode.h"

namespace {

constexpr const char* crash_path = "/api/client/crash/enter";
constexpr const char* crash_app_version = "2.1.3.40_Tavrin Restomel";

std::mutex os_version_mutex;  // guards os_version
// Sent as "unknown" until set_crash_os_version is called.
std::string os_version = "unknown";

}  // namespace

void set_crash_os_version(std::string text) {
    std::lock_guard<std::mutex> lock(os_version_mutex);
    os_version = std::move(text);
}

// Each value is encoded by itself, so an & or = in the report cannot start a new field.
std::string crash_report_body(const std::string& app_version, const std::string& system, const std::string& text) {
    return "app_version=" + url_encode(app_version) + "&os_version=" + url_encode(system) +
           "&exception_msg=" + url_encode(text) + "&user_id=0";
}

void post_crash_report(const std::string& header_lines, const std::string& app_version, const std::string& system,
                       const std::string& text) {
    // A report with this phrase is not sent; on_crash has already logged it.
    if (text.find("unknown image format") != std::string::npos) return;
    send_api_request("POST", crash_path, header_lines, crash_report_body(app_version, system, text), 1);
}

void upload_crash_report(const std::string& crash_text) {
    std::string channel;
    std::string goods;
    {
        // The values are copied under their locks, one lock at a time, and both are released
        // before the request, so a slow network does not block other users of them.
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        channel = channel_serial;
        goods = goods_serial;
    }
    std::string system;
    {
        std::lock_guard<std::mutex> lock(os_version_mutex);
        system = os_version;
    }

    // Quoted as JSON texts: a serial with a quote in it must not break the
    // array (the usual hex serials come out byte for byte as before).
    const std::string header_lines =
        "[" + json_quoted("Goods-Serial: " + goods) + ", " + json_quoted("Channel-Serial: " + channel) + "]";
    post_crash_report(header_lines, crash_app_version, system, crash_text);
}
