#pragma once
// Answers the pages' requests for "this://app/" items, "res:" program
// pictures and "ext:" file-type icons.
#include <string>

#include "platform/kit/host.h"

// Routes one request; hands bytes to it when it has them. Returns the kit's
// answer code (0 default, 1 discard).
int load_ui_resource(kit::load_request& request);
// Bytes and MIME type for a "res:", "ext:", "prev:" or "recy:" URL; false
// when nothing is served for it.
bool load_resource_data(const std::string& url, std::string& bytes, std::string& mime);
