/*
 * Starts a helper program in its own process group and ties its life to this process in two ways:
 * a pipe whose write end stays open here, and a registry of groups killed at exit. start records
 * the pid and registers the group; later poll_locked or terminate, whichever collects the process
 * first, stores the status, unregisters the group and closes the pipe. mutex_ is taken before the
 * registry's mutex, and the exit handler takes the registry's alone.
 */
#include "platform/os/child_process.h"
#include "platform/base/spawn_process.h"
#include "platform/os/disk_access.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

namespace {

constexpr int lifeline_descriptor = 3;

// Process groups of children still alive, killed at exit so no child
// outlives an orderly exit while it waits to notice its lifeline.
struct live_groups {
    std::mutex mutex;
    std::set<pid_t> groups;
};

live_groups& registry() {
    static live_groups* groups = [] {
        auto* g = new live_groups;  // never destroyed: used from the exit handler
        std::atexit([] {
            auto& r = registry();
            std::lock_guard lock(r.mutex);
            for (pid_t group : r.groups) kill(-group, SIGKILL);
        });
        return g;
    }();
    return *groups;
}

void register_group(pid_t group) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.groups.insert(group);
}

void unregister_group(pid_t group) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.groups.erase(group);
}

// Moves fd above the standard descriptors and the lifeline slot, so the
// child's dup2 onto 3 always makes a fresh descriptor without close-on-exec.
int raise_descriptor(int fd) {
    if (fd > lifeline_descriptor) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

child_process::child_process(std::string program, std::vector<std::string> arguments,
                             std::vector<std::string> environment)
    : program_(std::move(program)), arguments_(std::move(arguments)), environment_(std::move(environment)) {}

child_process::~child_process() { terminate(); }

bool child_process::start() {
    std::lock_guard lock(mutex_);
    // pid_ stays set after the process has ended, so a started object cannot start again, while a
    // failed start can be repeated.
    if (pid_ > 0 || program_.empty() || program_.front() != '/') return false;

    int ends[2];
    // Close-on-exec keeps the write end out of spawned programs; a child holding a copy would
    // never read end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    int read_end = raise_descriptor(ends[0]);
    int write_end = ends[1];
    if (read_end < 0) {
        close(write_end);
        return false;
    }

    base::spawn_request request;
    request.program = program_;
    request.argv = {program_};
    request.argv.insert(request.argv.end(), arguments_.begin(), arguments_.end());
    request.environment = base::environment_with(environment_);
    request.descriptors.emplace_back(read_end, lifeline_descriptor);
    // Disk descriptors the environment names stay open at their numbers.
    for (const auto& entry : environment_)
        for (int fd : os::disk_handover_descriptors(entry))
            if (fd != lifeline_descriptor) request.descriptors.emplace_back(fd, fd);
    // Makes the group id equal to the child's pid, which the registry and kill(-pid_) rely on.
    request.grouping = base::spawn_request::detach::own_group;

    const std::optional<pid_t> child = base::spawn_process(request);
    close(read_end);
    if (!child) {
        close(write_end);
        return false;
    }
    pid_ = *child;
    lifeline_ = write_end;
    register_group(*child);
    return true;
}

pid_t child_process::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

void child_process::poll_locked() {
    if (pid_ <= 0 || reaped_) return;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // ECHILD means the process was collected elsewhere: it is gone, but its status is lost, so -1
    // is stored. A result of 0 means it still runs.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        status_ = r == pid_ ? decode_status(status) : -1;
        // After collection the system may reuse the number, and the exit handler must not kill a
        // stranger's group.
        unregister_group(pid_);
        if (lifeline_ >= 0) close(lifeline_);
        lifeline_ = -1;
    }
}

bool child_process::running() {
    std::lock_guard lock(mutex_);
    poll_locked();
    return pid_ > 0 && !reaped_;
}

std::optional<int> child_process::exit_code() {
    std::lock_guard lock(mutex_);
    poll_locked();
    if (pid_ <= 0 || !reaped_) return std::nullopt;
    return status_;
}

// Checks before looking at the clock, so a zero timeout still polls once. The lock is free during
// the 10 ms sleeps, and another thread may call terminate meanwhile.
std::optional<int> child_process::wait_for_exit(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto code = exit_code()) return code;
        if (pid() <= 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void child_process::terminate() {
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_) return;
    // The leader is not yet collected, so its group id cannot name anyone else.
    kill(-pid_, SIGKILL);
    int status = 0;
    // Blocks with mutex_ held until SIGKILL has taken effect; a signal here must not leave the
    // process uncollected.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = decode_status(status);
    unregister_group(pid_);
    if (lifeline_ >= 0) close(lifeline_);
    lifeline_ = -1;
}

std::unique_ptr<worker_process> launch_child_process(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& environment) {
    auto child = std::make_unique<child_process>(program, arguments, environment);
    if (!child->start()) return nullptr;
    return child;
}
