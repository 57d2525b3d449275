/*
 * Builds the argument list, environment, descriptor actions and signal settings for posix_spawn,
 * and starts the child with them. The request is checked before anything is set up, and the set-up
 * objects are released by a destructor on each return. environment_with prepares a full
 * environment that a caller can put into the request.
 */
#include "platform/base/spawn_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <string_view>

extern char** environ;

namespace base {

namespace {

// An entry without '=' is its own name, as find then gives npos.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The list points into texts, which must outlive it unchanged. The closing null is the end mark
// posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& t : texts) list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// posix_spawn's set-up objects, destroyed on every path out.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same set-up objects twice.
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
    std::vector<std::string> merged;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        // Given "LANG=C", an inherited "LANG=de" is left out here and the new entry is appended
        // below.
        const bool replaced = std::any_of(entries.begin(), entries.end(),
                                          [&](const std::string& x) { return entry_name(x) == entry_name(entry); });
        if (!replaced) merged.push_back(std::move(entry));
    }
    merged.insert(merged.end(), entries.begin(), entries.end());
    return merged;
}

std::optional<pid_t> spawn_process(const spawn_request& request) {
    if (request.program.empty() || request.program.front() != '/' || request.argv.empty()) return std::nullopt;
    // Closing everything from 3 upward runs last and would take handed-over descriptors with it.
    if (request.close_others && !request.descriptors.empty()) return std::nullopt;

    std::vector<std::string> argv_texts = request.argv;
    auto argv = pointers(argv_texts);
    // Declared outside the branch because envp points into these texts until the spawn call.
    std::vector<std::string> env_texts;
    std::vector<char*> envp;
    if (request.environment) {
        env_texts = *request.environment;
        envp = pointers(env_texts);
    }

    spawn_setup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Actions run in the order added. These follow the /dev/null opens, so an entry may replace a
    // standard stream; with {5,6} then {6,7}, number 7 would receive what 5 refers to.
    for (const auto& [from, to] : request.descriptors) posix_spawn_file_actions_adddup2(&setup.actions, from, to);
    if (request.close_others) posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (request.grouping == spawn_request::detach::own_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        // Group 0 means a new group numbered by the child's own pid. A new session brings its own
        // group, so that branch needs no such call.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // Without these flags the signal sets and group stored above are ignored.
    posix_spawnattr_setflags(&setup.attributes, flags);

    pid_t child = -1;
    const int rc = posix_spawn(&child, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                               request.environment ? envp.data() : environ);
    // posix_spawn returns the error number itself.
    if (rc != 0) return std::nullopt;
    return child;
}

}  // namespace base
