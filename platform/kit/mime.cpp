/*
 * Maps a path's extension to a MIME type through a small fixed table, with
 * application/octet-stream for whatever the table lacks.
 */
#include "platform/kit/mime.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kit {

std::string mime_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
        {"htm", "text/html"},
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"pdf", "application/pdf"},
    }};
    // Cut first, as a query may hold dots or slashes: "a.js?v=1.2" would otherwise give the
    // extension "2".
    auto q = path.find_first_of("?#");
    if (q != std::string_view::npos) path = path.substr(0, q);
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, as in "lib.d/readme".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [e, m] : table)
        if (e == ext) return std::string(m);
    return "application/octet-stream";
}

}  // namespace kit
