#include "platform/os/state_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace os {

namespace {

constexpr const char* program_name = "restomel";
// Put beside the program by the install (and the package) only.
constexpr const char* installed_marker = "installed";

std::string current_folder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// With the effective ids, as the writes themselves are checked; a read-only
// mount answers no even to root.
bool writable_here() { return faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0; }

// An installed folder belongs to the package manager, even where this user
// (root) could write to it.
bool installed_here() { return faccessat(AT_FDCWD, installed_marker, F_OK, AT_EACCESS) == 0; }

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// A relative or empty base is ignored, as the base-directory rules say.
std::string user_folder(const char* variable, const char* default_under_home) {
    const char* base = std::getenv(variable);
    if (base != nullptr && base[0] == '/') return std::string(base) + "/" + program_name;
    const std::string home = home_folder();
    if (home.empty()) return {};
    return home + "/" + default_under_home + "/" + program_name;
}

// Makes folder and its missing parents private to the user; only a folder of
// this user's own is used, so nobody else's files are written through it.
bool make_private_folder(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string own_folder(const char* variable, const char* default_under_home, bool create) {
    if (!installed_here() && writable_here()) return current_folder();
    std::string folder = user_folder(variable, default_under_home);
    if (folder.empty() || (create && !make_private_folder(folder))) return {};
    return folder;
}

}  // namespace

std::string state_folder(bool create) { return own_folder("XDG_STATE_HOME", ".local/state", create); }

std::string config_folder(bool create) { return own_folder("XDG_CONFIG_HOME", ".config", create); }

std::string state_file(const char* name) {
    const std::string folder = state_folder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace os
