// Two starts of the real program: the second presents the first and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

pid_t start(const std::string& log, const std::string& image = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With its debug lines, which tell that a second start asked for the window.
    char* argv[] = {const_cast<char*>(RESTOMEL_BIN), const_cast<char*>("--debug"),
                    image.empty() ? nullptr : const_cast<char*>(image.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, RESTOMEL_BIN, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Room for a loaded machine; every wait below ends as soon as its condition holds.
constexpr int wait_ms = 60000;

// Exit code, or -1 when still running after timeout_ms.
int wait_exit(pid_t pid, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SingleInstance, SecondStartPresentsTheFirstAndExitsZero) {
    auto dir = std::filesystem::temp_directory_path() / ("restomel-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    const std::string first_log = (dir / "first.log").string();
    pid_t first = start(first_log);
    ASSERT_GT(first, 0);
    const auto socket = dir / "__cm_qd_rc_v1__.sock";
    for (int i = 0; i < wait_ms / 20 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket))
        << "the first start made no instance socket in " << wait_ms / 1000 << " s";

    // "Open with" on a disk image (a name with a newline in it) while the
    // program runs: the running one adds it to its disk list.
    const std::string image = (dir / "stick\nimage.img").string();
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    pid_t second = start((dir / "second.log").string(), image);
    EXPECT_EQ(wait_exit(second, wait_ms), 0) << "-1: the second start still ran after " << wait_ms / 1000 << " s";
    EXPECT_EQ(wait_exit(first, 300), -1) << "the first instance must keep running";
    bool presented = false;
    for (int i = 0; i < wait_ms / 20 && !presented; ++i) {
        presented = read_all(first_log).find("another start asked for the window") != std::string::npos;
        if (!presented) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(presented) << "the first start did not log the second's request";
    bool added = false;
    for (int i = 0; i < wait_ms / 20 && !added; ++i) {
        added = read_all(first_log).find("another start added the disk image " + image) != std::string::npos;
        if (!added) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(added) << "the first start did not add the second's disk image";

    kill(first, SIGTERM);
    if (wait_exit(first, wait_ms) == -1) {
        kill(first, SIGKILL);
        wait_exit(first, wait_ms);
    }
    // With the first gone, a new start runs as the instance.
    pid_t third = start((dir / "third.log").string());
    EXPECT_EQ(wait_exit(third, 1500), -1);
    kill(third, SIGKILL);
    wait_exit(third, wait_ms);

    if (saved.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
