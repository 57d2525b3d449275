#pragma once
// What a shell command printed, trailing newlines and spaces cut (tests set
// up loop devices and file systems with the real tools).
#include <cstdio>
#include <string>

namespace test_support {

inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace test_support
