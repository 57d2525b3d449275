/*
 * Builds one line of text from the os-release files and uname, leaving out or replacing the parts
 * that cannot be read.
 */
#include "platform/os/system_description.h"

#include <sys/utsname.h>

#include <fstream>

namespace {

// PRETTY_NAME of os-release, unquoted.
std::string system_name() {
    // The second file is tried when the first is missing or has no PRETTY_NAME line.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string v = line.substr(12);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            std::string out;
            for (std::size_t i = 0; i < v.size(); ++i) {
                // A backslash gives way to the character after it, so \" becomes a plain quote.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                out += v[i];
            }
            return out;
        }
    }
    return {};
}

}  // namespace

std::string system_description() {
    std::string text = system_name();
    utsname u{};
    const bool known = uname(&u) == 0;
    if (known && u.release[0]) text += std::string(" Build ") + u.release;
    std::string machine = known ? u.machine : "";
    text += ", ";
    // "x86_64" and "aarch64" hold "64"; "i686" does not and gives "32-bit".
    if (machine.empty()) text += "unknown";
    else text += machine.find("64") != std::string::npos ? "64-bit" : "32-bit";
    return text;
}
