/*
 * Blocks a background thread on a pipe and ends the process when reading from it ends.
 */
#include "worker/lifeline_watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {
constexpr int lifeline_descriptor = 3;
}

void watch_lifeline() {
    struct stat info {};
    if (fstat(lifeline_descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    std::thread([] {
        char byte = 0;
        for (;;) {
            ssize_t n = read(lifeline_descriptor, &byte, 1);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        // _exit runs no destructors or exit handlers, which could clash with threads still
        // working.
        _exit(0);
    }).detach();
}
