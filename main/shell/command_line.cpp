#include "main/shell/command_line.h"

#include <mutex>

namespace {
std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}
std::once_flag args_once;
constexpr std::string_view kit_debug_switch = "--debug";
}  // namespace

void set_command_line_args(int argc, char** argv) {
    std::call_once(args_once, [&] {
        for (int i = 0; i < argc; ++i) args_storage().emplace_back(argv[i] ? argv[i] : "");
    });
}

const std::vector<std::string>& command_line_args() { return args_storage(); }

bool debug_switch_present() {
    const auto& args = command_line_args();
    return args.size() >= 2 && args[1].compare(0, kit_debug_switch.size(), kit_debug_switch) == 0;
}
