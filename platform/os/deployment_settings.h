#pragma once
// Values a deployment fixes for its own copies of the program (the
// scrambler keys, the preview helper's file name), read from
// "deployment.ini" in the current folder: "name=value" lines, '#' starts a
// comment line. Kept out of the code so no key ships inside the program.
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* deployment_settings_file = "deployment.ini";

// The value of a setting, blanks at both ends removed; nothing when the
// file or the name is missing. The file is read on every call.
std::optional<std::string> deployment_setting(std::string_view name);
