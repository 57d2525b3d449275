/*
 * Answers page requests from two sources: the UI archive, and the kit's icons for file types. A
 * request is routed by the beginning of its URL; picture schemes go through load_resource_data,
 * which fills a byte string and a MIME type, while application items are handed over straight from
 * the archive. A known scheme or origin with nothing to serve is discarded, and any other URL is
 * left to the kit's default handling.
 */
#include "main/ui/resource_loader.h"

#include <algorithm>

#include "main/ui/ui_archive.h"
#include "platform/base/utf_convert.h"
#include "platform/kit/file_type_icon.h"
#include "platform/kit/mime.h"
#include "platform/kit/webkit_window.h"
#include "platform/kit/wildcard.h"

namespace {

constexpr std::size_t max_name = 260;
constexpr int ext_icon_size = 32;
constexpr const char* app_icon_item = "img/app_icon.png";
constexpr const char* generic_file_icon_item = "img/filetype.png";

// The matcher's 0 means a match, hence the comparison.
bool matches(const char16_t* pattern, const std::u16string& url) {
    return kit::wildcard_match(pattern, url.c_str(), url.size()) == 0;
}

// Removes the prefix only when it is there, and tells whether it was.
bool strip(std::string& s, std::string_view prefix) {
    if (s.compare(0, prefix.size(), prefix) != 0) return false;
    s.erase(0, prefix.size());
    return true;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

bool archive_bytes(const char* item, std::string& bytes, std::string& mime) {
    auto found = ui_archive::get(item);
    if (!found.data || found.size == 0) return false;
    bytes.assign(reinterpret_cast<const char*>(found.data), found.size);
    mime = kit::mime_for_path(item);
    return true;
}

}  // namespace

bool load_resource_data(const std::string& url, std::string& bytes, std::string& mime) {
    if (url.empty()) return false;
    std::string rest = url;
    const bool res = strip(rest, "res:");
    const bool ext = strip(rest, "ext:");
    const bool prev = strip(rest, "prev:");
    const bool recy = strip(rest, "recy:");
    strip(rest, "//");
    // Count characters, not bytes, when cutting at the limit.
    std::u16string copy = base::text_to_utf16(rest);
    if (copy.size() > max_name) copy.resize(max_name);
    std::string text = base::utf16_to_utf8(copy);

    std::string type;
    std::string name = text;
    // The last dot counts: "a.tar.gz" gives type "gz" and name "a.tar".
    if (auto dot = text.rfind('.'); dot != std::string::npos) {
        type = text.substr(dot + 1);
        name = text.substr(0, dot);
    }
    // An icon lookup gets the whole text, extension included, so the split above matters only to
    // "res:".
    if (ext) name = text;

    // Only the type is looked at, so any "res:" name ending in .ico or .icon gets the same program
    // picture.
    if (res && (upper(type) == "ICON" || upper(type) == "ICO")) return archive_bytes(app_icon_item, bytes, mime);
    if (prev || recy) return false;
    if (!ext) return false;  // the program carries no other resources
    if (name.empty()) return false;
    bytes = kit::file_type_icon_png(name, ext_icon_size);
    if (!bytes.empty()) {
        mime = "image/png";
        return true;
    }
    // No icon came back for this type, so the archive's general picture stands in; the result is
    // false only if that is missing too.
    return archive_bytes(generic_file_icon_item, bytes, mime);
}

int load_ui_resource(kit::load_request& request) {
    const std::u16string url = base::text_to_utf16(request.url);
    if (matches(u"res:*", url) || matches(u"ext:*", url) || matches(u"prev:*", url)) {
        std::string bytes, mime;
        if (!load_resource_data(request.url, bytes, mime)) return kit::load_discard;
        request.data_ready(bytes.data(), bytes.size(), mime);
        return kit::load_default;
    }
    const std::string_view origin = kit::app_origin;
    if (request.url.compare(0, origin.size(), origin) == 0) {
        std::string path = request.url.substr(origin.size());
        // A path of slashes alone is erased entirely, since find_first_not_of then gives npos.
        path.erase(0, path.find_first_not_of('/'));
        // Query and fragment are not part of the item's name.
        if (auto q = path.find_first_of("?#"); q != std::string::npos) path.erase(q);
        auto item = ui_archive::get(path);
        // An empty item counts as missing.
        if (!item.data || item.size == 0) return kit::load_discard;
        request.data_ready(item.data, item.size, kit::mime_for_path(path));
        return kit::load_default;
    }
    return kit::load_default;
}
