/*
 * Reads the server settings through a caller's lookup and keeps one copy for the whole process
 * behind a mutex. Reading does not stop at a fault: note records the first one in problem and the
 * rest is still filled in. The result takes effect only when it is passed to
 * store_api_server_settings, and readers get their own copy.
 */
#include "platform/net/api_settings.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// Certificates and keys are a few kilobytes; anything far larger is not one.
constexpr std::size_t pem_file_limit = 1 << 20;

std::mutex settings_mutex;  // guards stored
// Starts with a problem set, so a request made before any settings are stored is refused with this
// text.
api_server_settings stored = [] {
    api_server_settings s;
    s.problem = "the server API is not configured";
    return s;
}();

void note(api_server_settings& s, std::string problem) {
    // The first problem stays; later ones are often less telling and are dropped.
    if (s.problem.empty()) s.problem = std::move(problem);
}

std::string read_pem(const setting_lookup& lookup, const char* name, api_server_settings& s) {
    auto path = lookup(name);
    if (!path || path->empty()) {
        note(s, std::string("the setting ") + name + " is missing");
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        note(s, std::string("the file of ") + name + " cannot be read: " + *path);
        return {};
    }
    std::string text;
    char buffer[4096];
    // The last read usually comes up short and fails, yet its bytes count. A file of 5000 bytes
    // gives 4096, then 904 with a failed read, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > pem_file_limit) {
            note(s, std::string("the file of ") + name + " is too large: " + *path);
            return {};
        }
    }
    if (text.empty()) note(s, std::string("the file of ") + name + " is empty: " + *path);
    return text;
}

}  // namespace

api_server_settings read_api_server_settings(const setting_lookup& lookup) {
    api_server_settings s;
    if (auto host = lookup("api_host"); host && !host->empty()) s.host = *host;
    else note(s, "the setting api_host is missing");
    if (auto host = lookup("api_host_intl")) s.intl_host = *host;
    // A missing or empty port keeps the default 9601.
    if (auto port = lookup("api_port"); port && !port->empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
        // The whole text must be digits in range: "9601x" stops early, "70000" is too large, and
        // "0" is refused.
        if (ec != std::errc() || end != port->data() + port->size() || value == 0 || value > 65535)
            note(s, "the setting api_port is not a port number: " + *port);
        else s.port = static_cast<uint16_t>(value);
    }
    s.client_certificate_pem = read_pem(lookup, "api_client_certificate", s);
    s.client_key_pem = read_pem(lookup, "api_client_key", s);
    s.ca_certificate_pem = read_pem(lookup, "api_ca_certificate", s);
    return s;
}

void store_api_server_settings(api_server_settings settings) {
    std::lock_guard<std::mutex> lock(settings_mutex);
    stored = std::move(settings);
}

api_server_settings stored_api_server_settings() {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return stored;
}
