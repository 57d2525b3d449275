#pragma once
// The one sender of server API requests, for the pages' requests and for
// crash reports.
//
// On the wire: one JSON object {"method", "if", "header", "body"} and a
// line feed, over TLS to the configured server; the server answers with
// its reply body and closes the connection.
#include <string>

// method: "POST" or "GET"; path: the API path; header_lines: a JSON array
// of "Name: value" texts; body: URL-encoded form text; flag: 1 for crash
// reports, 0 for the pages' requests. Blocks until the server has answered
// or the exchange has failed, and returns the server's reply body, or on
// failure a JSON text whose status_code is -1 and whose message says why.
std::string send_api_request(const std::string& method, const std::string& path, const std::string& header_lines,
                             const std::string& body, int flag);

// The reply given when no server reply can be had.
std::string api_failure_reply(const std::string& message);
