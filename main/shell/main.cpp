// Entry point of the main program.
#include <cstdio>

#include "main/shell/command_line.h"
#include "main/shell/uimain.h"
#include "platform/kit/app.h"

int main(int argc, char** argv) {
    set_command_line_args(argc, argv);
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "restomel: cannot open the display\n");
        return 1;
    }
    return uimain([] { return kit::app_run(); });
}
