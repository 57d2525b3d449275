/*
 * Answers two questions about the running process by reading its own entries under /proc.
 */
#include "platform/os/process_info.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace os {

std::string program_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

bool debugger_attached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is 10 characters long; std::stol skips the tab after it, and 0 means no
        // tracer.
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
    }
    return false;
}

}  // namespace os
