/*
 * Reads the first line of a small text file; tabs at its end stay.
 */
#include "platform/os/sysfs_text.h"

#include <fstream>

namespace os {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace os
