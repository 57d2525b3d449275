#pragma once
#include <string>

namespace os {
// The folder holding the running program (from /proc/self/exe).
std::string program_folder();
// True when a debugger traces this process.
bool debugger_attached();
}  // namespace os
