/*
 * Keeps the arguments and the starting folder in function-local statics, filled once, and picks
 * the disk images out of an argument list. The setter has to run before the getters are of use:
 * until then both stores are empty. The image picker takes its list and base folder as parameters,
 * so it does not depend on those stores.
 */
#include "main/shell/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace {
std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}
std::string& start_folder_storage() {
    static std::string folder;
    return folder;
}
std::once_flag args_once;
constexpr std::string_view kit_debug_switch = "--debug";
constexpr std::string_view image_switch = "--image=";

std::string absolute_from(const std::string& path, const std::string& base) {
    // The path must not be empty, which both callers check first. From base "/home/u", "a.img"
    // becomes "/home/u/a.img"; an empty base leaves it relative.
    if (path.front() == '/' || base.empty()) return path;
    return base.back() == '/' ? base + path : base + "/" + path;
}

bool names_disk_image(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to an image counts and a folder does not.
    return stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}
}  // namespace

void set_command_line_args(int argc, char** argv) {
    std::call_once(args_once, [&] {
        for (int i = 0; i < argc; ++i) args_storage().emplace_back(argv[i] ? argv[i] : "");
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) != nullptr) start_folder_storage() = buffer;
    });
}

const std::vector<std::string>& command_line_args() { return args_storage(); }

const std::string& start_folder() { return start_folder_storage(); }

bool debug_switch_present() {
    const auto& args = command_line_args();
    return args.size() >= 2 && args[1].compare(0, kit_debug_switch.size(), kit_debug_switch) == 0;
}

std::vector<std::string> image_arguments(const std::vector<std::string>& args, const std::string& base) {
    std::vector<std::string> images;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.compare(0, image_switch.size(), image_switch) == 0) {
            // A bare "--image=" names nothing and is dropped; a named path is taken without asking
            // whether it exists.
            if (arg.size() > image_switch.size())
                images.push_back(absolute_from(arg.substr(image_switch.size()), base));
            continue;
        }
        if (arg.empty() || arg.front() == '-') continue;
        const std::string path = absolute_from(arg, base);
        if (names_disk_image(path)) images.push_back(path);
    }
    return images;
}
