// Helper process of child_process_test.
//   lifeline_parent report FILE
//       writes what it was started with: its standard streams, whether
//       descriptor 3 is a pipe, TEST_ENTRY, and whether it leads its group.
//   lifeline_parent start PIDFILE PROGRAM ARG
//       starts PROGRAM ARG as a child_process from a thread that then ends,
//       writes the child's pid to PIDFILE and waits to be killed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/child_process.h"

namespace {

std::string link_of(int fd) {
    char target[256] = {};
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "none";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "report") {
        struct stat info {};
        bool fifo = fstat(3, &info) == 0 && S_ISFIFO(info.st_mode);
        const char* entry = std::getenv("TEST_ENTRY");
        std::ofstream out(std::string(argv[2]) + ".tmp");
        out << link_of(0) << "\n"
            << link_of(1) << "\n"
            << link_of(2) << "\n"
            << (fifo ? "fifo" : "no-fifo") << "\n"
            << (entry != nullptr ? entry : "unset") << "\n"
            << (getpgrp() == getpid() ? "leader" : "member") << "\n";
        out.close();
        std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "start") {
        std::unique_ptr<child_process> child;
        std::thread([&] {
            child = std::make_unique<child_process>(argv[3], std::vector<std::string>{argv[4]});
            child->start();
        }).join();
        std::ofstream out(std::string(argv[2]) + ".tmp");
        out << child->pid() << "\n";
        out.close();
        std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
        for (;;) pause();
    }
    return 64;
}
