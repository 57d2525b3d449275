/*
 * Turns native paths into the drive-letter form the pages compare. The desktop folder from GLib
 * passes through the one-argument page_path, which fetches the process-wide table; the
 * two-argument form does the mapping. Whatever cannot be mapped comes back unchanged.
 */
#include "platform/os/known_folders.h"

#include <glib.h>

#include <filesystem>

namespace {

std::string special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return dir ? page_path(dir) : std::string();
}

}  // namespace

std::string page_path(const std::vector<os::drive>& table, const std::string& native_path) {
    if (native_path.empty() || native_path.front() != '/') return native_path;
    const std::string letter = os::drive_of_path(table, native_path);
    if (letter.empty()) return native_path;
    std::string path = std::filesystem::path(native_path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (const auto& d : table) {
        if (d.letter != letter) continue;
        std::string mount = d.mount_point;
        while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
        if (path == mount) return letter + ":/";
        if (mount == "/") return letter + ":" + path;
        // Comparing with the slash appended keeps a sibling out: with mount "/mnt/d",
        // "/mnt/data/x" fails, while "/mnt/d/a" on drive D gives "D:/a". A mount at "/" is handled
        // above, since appending a slash there would give "//".
        if (path.compare(0, mount.size() + 1, mount + "/") == 0) return letter + ":" + path.substr(mount.size());
        // Same volume reached through another path (a bind mount): the
        // native path is the one that certainly names it.
        return native_path;
    }
    return native_path;
}

std::string page_path(const std::string& native_path) {
    if (native_path.empty()) return native_path;
    return page_path(os::drive_table(), native_path);
}

std::string desktop_dir() { return special_dir(G_USER_DIRECTORY_DESKTOP); }
