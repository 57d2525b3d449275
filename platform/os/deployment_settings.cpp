/*
 * Looks up one value in a file of name=value lines, reading the file anew on each call; the first
 * matching line wins, and a missing file gives nothing.
 */
#include "platform/os/deployment_settings.h"

#include <fstream>

namespace {

std::string_view trimmed(std::string_view s) {
    const char* blanks = " \t\r";
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<std::string> deployment_setting(std::string_view name) {
    std::ifstream in(deployment_settings_file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = trimmed(line);
        if (l.empty() || l.front() == '#') continue;
        // Splitting at the first '=' keeps later ones: "a = b=c" gives "b=c", and "a =" gives an
        // empty string.
        std::size_t eq = l.find('=');
        if (eq == std::string_view::npos || trimmed(l.substr(0, eq)) != name) continue;
        return std::string(trimmed(l.substr(eq + 1)));
    }
    return std::nullopt;
}
