#pragma once
// The natives that reach the server API: the pages' requests and the
// pages' own crash reports.
#include <vector>

#include "main/shell/frame.h"
#include "platform/kit/value.h"

// (method, path, header lines, body, callback) → "submitted" at once; a
// thread of its own sends the request and calls the callback with the reply.
kit::value native_api_request(frame& f, const std::vector<kit::value>& args);
// (report text) → undefined; the report is uploaded on a thread of its own.
kit::value native_send_crash_report(frame& f, const std::vector<kit::value>& args);

// Reads the server API's settings from deployment.ini and the system
// description that crash reports carry, for the sender to hold in memory.
void prepare_server_api();
