/*
 * Starts a program from one line of text. The line is split into words, the first word is resolved
 * to an absolute executable path, and the resulting plan is spawned in its own session.
 * Drive-letter paths are translated through a drive table the caller supplies; launch_command_line
 * ties the steps together and stops when no plan can be made.
 */
#include "platform/os/launch_command.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/base/spawn_process.h"
#include "platform/os/process_info.h"

namespace {

// The regular-file test matters because access with X_OK also succeeds on folders that may be
// searched.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool has_drive_prefix(const std::string& path) {
    std::size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 2) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!((path[i] >= 'A' && path[i] <= 'Z') || (path[i] >= 'a' && path[i] <= 'z'))) return false;
    return true;
}

// A drive-letter path through the table, anything else as it is; empty
// when the letter's volume is unknown or not mounted.
std::string native_path(const std::vector<os::drive>& table, const std::string& path) {
    return has_drive_prefix(path) ? os::resolve_drive_path(table, path) : path;
}

// A name containing a slash is taken relative to the current folder and never searched for. A bare
// name is tried in program_folder before PATH, so a program there wins over one of the same name
// elsewhere.
std::string find_program(const std::vector<os::drive>& table, const std::string& name,
                         const std::string& program_folder) {
    if (name.empty()) return {};
    std::string path = native_path(table, name);
    if (path.empty()) return {};
    if (path.find('/') != std::string::npos) {
        path = std::filesystem::absolute(path).lexically_normal().string();
        return is_executable_file(path) ? path : std::string();
    }
    if (!program_folder.empty() && is_executable_file(program_folder + "/" + path)) return program_folder + "/" + path;
    return find_in_path(path);
}

std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string base_name(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string find_in_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound includes dirs.size() so that an empty last entry is still visited: for "/bin:" the
    // second round has start 5 and end 5, which means the current folder.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = std::min(dirs.find(':', start), dirs.size());
        // An empty entry means the current folder.
        std::filesystem::path dir = end > start ? std::filesystem::path(dirs.substr(start, end - start)) : ".";
        std::string candidate = (dir / name).string();
        if (is_executable_file(candidate)) return std::filesystem::absolute(candidate).lexically_normal().string();
        start = end + 1;
    }
    return {};
}

// Quotes toggle a state and are dropped without ending the word, so a"b c"d becomes the single
// word ab cd. An unclosed quote runs to the end of the line, and backslashes are ordinary
// characters.
std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // Set here so that "" yields an empty word instead of vanishing.
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before reuse.
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::optional<launch_plan> plan_launch(const std::vector<std::string>& words, const std::vector<os::drive>& table,
                                       const std::string& program_folder) {
    if (words.empty()) return std::nullopt;
    const std::string name = lower(base_name(words[0]));
    if (name == "explorer.exe" || name == "explorer") {
        // The file manager shows a folder; here the desktop's opener does.
        if (words.size() < 2 || words[1].empty()) return std::nullopt;
        std::string folder = native_path(table, words[1]);
        std::string opener = find_in_path("xdg-open");
        if (folder.empty() || opener.empty()) return std::nullopt;
        return launch_plan{opener, {"xdg-open", folder}};
    }
    std::string program = find_program(table, words[0], program_folder);
    if (program.empty()) return std::nullopt;
    launch_plan plan{program, words};
    // Only the program word is replaced by its resolved path; the other arguments, drive-letter
    // ones included, are passed on as typed.
    plan.argv[0] = program;
    return plan;
}

bool launch_detached(const launch_plan& plan) {
    if (plan.program.empty() || plan.program.front() != '/' || plan.argv.empty()) return false;
    base::spawn_request request;
    request.program = plan.program;
    request.argv = plan.argv;
    // Nothing of the main program's (disk handles, the lifeline pipes of
    // its own children) reaches the started program.
    request.close_others = true;
    request.grouping = base::spawn_request::detach::own_session;
    const std::optional<pid_t> started = base::spawn_process(request);
    if (!started) return false;
    const pid_t child = *started;
    // A detached thread waits for the child so that it leaves no zombie, retrying when a signal
    // interrupts the wait. The caller does not block and never learns the exit status.
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool launch_command_line(std::string_view line) {
    auto words = split_command_line(line);
    // The drive table reads every disk: only a drive-letter path needs it.
    bool lettered = false;
    // Two words suffice: plan_launch translates the first, and the second only for the explorer
    // case.
    for (std::size_t i = 0; i < words.size() && i < 2; ++i) lettered = lettered || has_drive_prefix(words[i]);
    auto plan = plan_launch(words, lettered ? os::drive_table() : std::vector<os::drive>{}, os::program_folder());
    return plan && launch_detached(*plan);
}
