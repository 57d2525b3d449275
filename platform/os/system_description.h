#pragma once
// The system description crash reports carry: "<system name> Build <kernel
// release>, 64-bit" (or "32-bit"; "unknown" when the architecture cannot be
// read). For programs without the application shell.
#include <string>

std::string system_description();
