/*
 * Converts script values into plain C++ numbers and elements, calls script functions and finds the
 * Downloads folder.
 */
#include "main/shell/script_value_helpers.h"

#include <glib.h>

#include <stdexcept>

#include "platform/base/utf_convert.h"

kit::value call_script_fn(const kit::value& fn, kit::value& result) {
    result = kit::value();
    if (fn.is_function()) fn.call_with({});
    return result;
}

int64_t value_to_i64(const kit::value& v) { return v.get_int64(); }

kit::value value_element(const kit::value& array, int32_t index) {
    // Cast to size_t, -1 would become a huge index, so negatives are answered here.
    if (index < 0) return {};
    return array.get_item(static_cast<std::size_t>(index));
}

uint64_t value_to_u64(const kit::value& map, std::string_view key) {
    const std::string text = map.get_item(key).to_utf8();
    if (text.empty()) return 0;
    return std::stoull(text, nullptr, 10);
}

std::u16string get_downloads_dir() {
    // The desktop's own idea of the folder first, as users may have moved it.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when no such folder is configured; the home folder's "Downloads" then
    // stands in, without a check that it exists.
    if (dir && *dir) return base::text_to_utf16(dir);
    return base::text_to_utf16(std::string(g_get_home_dir()) + "/Downloads");
}
