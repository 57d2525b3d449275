#pragma once
// A block device a test attaches itself joins the test's own view of
// /sys/block when it runs under tests/fixtures/own_devices.sh; outside that
// view nothing is done.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace test_support {

inline bool private_block_view() {
    std::ifstream in("/proc/self/mounts");
    std::string source, target, type, rest;
    while (in >> source >> target >> type && std::getline(in, rest))
        if (target == "/sys/block" && type == "tmpfs") return true;
    return false;
}

inline void show_own_device(const std::string& device) {
    struct stat st {};
    if (!private_block_view() || ::stat(device.c_str(), &st) != 0) return;
    const std::string node =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char folder[PATH_MAX];
    if (!::realpath(node.c_str(), folder)) return;
    const std::string name = std::string(folder).substr(std::string(folder).rfind('/') + 1);
    (void)::symlink(folder, ("/sys/block/" + name).c_str());
}

}  // namespace test_support
