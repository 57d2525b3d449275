#pragma once
// Bytes of found files preloaded for previews, by cache id; the pages
// load them through "rec:" URLs.
#include <memory>
#include <string>

// nullptr when the id was never preloaded. The bytes stay valid while held.
std::shared_ptr<const std::string> get_cached_resource(const std::string& id);
void put_cached_resource(const std::string& id, std::string bytes);
void clear_cached_resources();
