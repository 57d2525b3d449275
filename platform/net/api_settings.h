#pragma once
// Where the server API is and how we prove ourselves to it: a deployment's
// settings, held in memory once read so the crash upload does not need to
// read files on a crashing thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct api_server_settings {
    std::string host;       // api_host
    std::string intl_host;  // api_host_intl: the international edition's server; host when empty
    uint16_t port = 9601;   // api_port
    // PEM texts of the files named by api_client_certificate,
    // api_client_key and api_ca_certificate.
    std::string client_certificate_pem;
    std::string client_key_pem;
    std::string ca_certificate_pem;
    // Why these settings cannot be used (a missing or unreadable setting);
    // empty when they can. Names settings and files, never their contents.
    std::string problem;
    // Page requests and crash reports; crash reports wait less, since they
    // hold up a crashing or closing program.
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds exchange_timeout{30000};
    std::chrono::milliseconds crash_connect_timeout{5000};
    std::chrono::milliseconds crash_exchange_timeout{10000};
};

// The value of a named setting, nothing when it is not set.
using setting_lookup = std::function<std::optional<std::string>(std::string_view)>;

// Reads the settings through lookup and the PEM files they name (relative
// names from the current folder).
api_server_settings read_api_server_settings(const setting_lookup& lookup);

// The settings the sender uses; before anything is stored they say that
// the server API is not configured.
void store_api_server_settings(api_server_settings settings);
api_server_settings stored_api_server_settings();
