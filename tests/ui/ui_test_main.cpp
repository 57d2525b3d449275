/*
 * Brings up the kit before any test runs, and ends with 1 if that fails.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "main/shell/debug_logger.h"
#include "platform/kit/app.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!kit::app_init(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    setup_debug_logger();
    return RUN_ALL_TESTS();
}
