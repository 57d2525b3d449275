#pragma once
// The one way this system starts another program: posix_spawn with
// /dev/null for the standard streams (nobody reads them), default signal
// dispositions and an empty signal mask whatever the starting thread had,
// and the child in a process group or a session of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace base {

struct spawn_request {
    enum class detach { own_group, own_session };

    std::string program;            // absolute path of the executable
    std::vector<std::string> argv;  // argv[0] first
    // Full "NAME=value" list; nothing: the starting program's own.
    std::optional<std::vector<std::string>> environment;
    // {descriptor here, its number in the child}; equal numbers keep a
    // descriptor open at its number (close-on-exec is cleared).
    std::vector<std::pair<int, int>> descriptors;
    // No descriptor above the standard streams reaches the child; only
    // without descriptors to hand over.
    bool close_others = false;
    detach grouping = detach::own_group;
};

// Starts the program; its pid, or nothing when it could not be started
// (not an absolute path, a descriptor hand-over together with
// close_others, or posix_spawn failed). Nobody waits for it here.
std::optional<pid_t> spawn_process(const spawn_request& request);

// The starting program's environment with each given "NAME=value" entry
// added, or replacing the entry of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

}  // namespace base
