/*
 * Builds one JSON request from the caller's texts and the stored settings, sends it through
 * tls_exchange and returns the reply unchanged. Each failure found on the way, from bad header
 * lines to an empty reply, is returned as a JSON text made by api_failure_reply, so callers read
 * one kind of result. The settings must have been stored beforehand, or each request fails with
 * their problem text.
 */
#include "platform/net/api_sender.h"

#include "platform/net/api_settings.h"
#include "platform/net/json_text.h"
#include "platform/net/shared_state.h"
#include "platform/net/tls_connection.h"

std::string api_failure_reply(const std::string& message) {
    return "{\"status_code\":-1,\"message\":" + json_quoted(message) + ",\"data\":null}";
}

std::string send_api_request(const std::string& method, const std::string& path, const std::string& header_lines,
                             const std::string& body, int flag) {
    // The header lines go into the request as they are, so they must be
    // exactly an array of texts: anything else could reshape the object.
    const bool no_headers = header_lines.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!no_headers && !is_json_text_array(header_lines))
        return api_failure_reply("the header lines are not a JSON array of texts");

    const api_server_settings settings = stored_api_server_settings();
    if (!settings.problem.empty()) return api_failure_reply(settings.problem);

    tls_client_config config;
    // An international edition without a server of its own uses the common host.
    config.host = read_intl_edition() && !settings.intl_host.empty() ? settings.intl_host : settings.host;
    config.port = settings.port;
    config.client_certificate_pem = settings.client_certificate_pem;
    config.client_key_pem = settings.client_key_pem;
    config.ca_certificate_pem = settings.ca_certificate_pem;
    // Only flag 1 selects the shorter crash limits; other values get the page limits.
    config.connect_timeout = flag == 1 ? settings.crash_connect_timeout : settings.connect_timeout;
    config.exchange_timeout = flag == 1 ? settings.crash_exchange_timeout : settings.exchange_timeout;

    // Blank header lines become "[]", so the field is an array in either case.
    std::string request = "{\"method\":" + json_quoted(method) + ",\"if\":" + json_quoted(path) +
                          ",\"header\":" + (no_headers ? std::string("[]") : header_lines) +
                          ",\"body\":" + json_quoted(body) + "}\n";

    tls_exchange_result result = tls_exchange(config, request);
    if (!result.ok) return api_failure_reply(result.error);
    if (result.reply.empty()) return api_failure_reply("the server sent no reply");
    return result.reply;
}
