/*
 * Looks up UI items by path, either in the archive linked into the program or in a folder on disk.
 * Once a folder is set it replaces the archive completely, with no falling back for items it
 * lacks. One mutex covers the choice of source, the archive handle and the cache of folder items.
 */
#include "main/ui/ui_archive.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern "C" {
extern const unsigned char restomel_ui_archive_start[];
extern const unsigned char restomel_ui_archive_end[];
}

namespace ui_archive {

namespace {
std::mutex holder_mutex;  // guards everything below
kit::archive_handle handle = nullptr;
std::string folder;
// Items read from the folder, kept so callers get stable pointers.
std::map<std::string, std::string, std::less<>> folder_items;

// Checks each part between slashes, so that a path cannot step upward with "..".
bool safe_relative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The bound includes path.size() so that the empty part after a trailing slash is seen: "img/"
    // is refused at start 4.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == ".." || part == "." || part.empty()) return false;
        start = end + 1;
    }
    return path.find('\0') == std::string_view::npos;
}
}  // namespace

bool open_builtin() {
    std::lock_guard<std::mutex> lock(holder_mutex);
    if (handle) kit::archive_close(handle);
    handle = kit::archive_open(restomel_ui_archive_start,
                               static_cast<std::size_t>(restomel_ui_archive_end - restomel_ui_archive_start));
    return handle != nullptr;
}

void use_folder(const std::string& f) {
    std::lock_guard<std::mutex> lock(holder_mutex);
    folder = f;
    // Ends the life of item bytes handed out from an earlier folder; no caller may still hold
    // them.
    folder_items.clear();
}

kit::archive_item get(std::string_view path) {
    if (path.substr(0, 2) == "//") path.remove_prefix(2);
    std::lock_guard<std::mutex> lock(holder_mutex);
    if (folder.empty()) return kit::archive_get(handle, path);
    if (!safe_relative(path)) return {};
    auto it = folder_items.find(path);
    if (it == folder_items.end()) {
        std::ifstream in(folder + "/" + std::string(path), std::ios::binary);
        if (!in) return {};
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Map nodes do not move when others are added, so earlier pointers stay valid. A file is
        // read once, and a missing one is tried again at the next call.
        it = folder_items.emplace(std::string(path), bytes.str()).first;
    }
    return {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()};
}

}  // namespace ui_archive
