// Entry point of the main program.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

#include "main/shell/command_line.h"
#include "main/shell/uimain.h"
#include "platform/kit/app.h"

int main(int argc, char** argv) {
    set_command_line_args(argc, argv);
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "restomel: cannot open the display\n");
        return 1;
    }
    const int exit_code = uimain([] { return kit::app_run(); });
    // Scan, list and refresh threads are never joined: end the process here
    // rather than destroy what they may still be using.
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
