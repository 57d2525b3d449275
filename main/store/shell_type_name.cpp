/*
 * Asks GIO for the content type of a made-up file name and returns its description as UTF-16.
 * Answers are kept in a cache shared by all threads.
 */
#include "main/store/shell_type_name.h"

#include <gio/gio.h>

#include <mutex>
#include <unordered_map>

#include "platform/base/utf_convert.h"

namespace {

std::u16string ask_desktop(std::u16string_view dot_ext) {
    // Names from disks may hold anything; a '/' would make it a path.
    if (dot_ext.find(u'/') != std::u16string_view::npos) return {};
    std::string file_name = "file" + base::utf16_to_utf8(dot_ext);
    gboolean uncertain = FALSE;
    // With no file data passed, the guess rests on the name alone, such as "file.txt" for ".txt".
    gchar* type = g_content_type_guess(file_name.c_str(), nullptr, 0, &uncertain);
    std::u16string text;
    if (type && !uncertain && !g_content_type_is_unknown(type)) {
        if (gchar* description = g_content_type_get_description(type)) {
            text = base::text_to_utf16(description);
            g_free(description);
        }
    }
    g_free(type);
    return text;
}

}  // namespace

std::u16string shell_type_name(std::u16string_view dot_ext) {
    static std::mutex mutex;  // guards cache; builders call from scan threads
    static std::unordered_map<std::u16string, std::u16string> cache;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(std::u16string(dot_ext));
        if (it != cache.end()) return it->second;
    }
    // Asked without the lock, so a slow answer holds up no other thread. Two threads may ask for
    // the same extension; emplace then keeps the first entry.
    std::u16string text = ask_desktop(dot_ext);
    if (!text.empty()) {
        std::lock_guard lock(mutex);
        cache.emplace(std::u16string(dot_ext), text);
    }
    return text;
}
