#pragma once
// Programs the pages start by command line (the updater, a folder in the
// file manager, a chat client): the line is split into an argument vector
// and the program started directly, never through a shell, so nothing in
// the line is run as shell syntax.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/drive_table.h"

// Words of a command line: blanks and tabs separate words outside double
// quotes; a double quote opens or closes a quoted stretch and is dropped
// ("" gives an empty word); backslashes are ordinary characters, as paths
// hold them.
std::vector<std::string> split_command_line(std::string_view line);

// The first executable file of that name in PATH; empty when none.
std::string find_in_path(const std::string& name);

struct launch_plan {
    std::string program;            // absolute path of the executable
    std::vector<std::string> argv;  // argv[0] first
};

// What the words run here. The program is found as the system would: a
// drive-letter path through the drive table, a path as it is, a bare name
// in the program folder, then in PATH. "explorer.exe" with a folder opens
// the folder with xdg-open. Nothing when the program cannot be found.
std::optional<launch_plan> plan_launch(const std::vector<std::string>& words, const std::vector<os::drive>& table,
                                       const std::string& program_folder);

// Starts the program in a session of its own with /dev/null for its
// standard streams and no other inherited descriptor; it is not waited for
// (a thread collects it when it ends). False when it could not be started.
bool launch_detached(const launch_plan& plan);

// The above for one command line, with the process-wide drive table.
bool launch_command_line(std::string_view line);
