#pragma once
// A helper program started as a child that dies with the main program.
// The child leads its own process group; it gets /dev/null for its standard
// streams, since nobody reads them, and the read end of a lifeline pipe on
// descriptor 3. The main program holds the write end without ever writing,
// so when the main program ends, however it ends, the child reads end of
// file there and ends itself. The process group is killed when the object
// is destroyed and at exit.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/worker_process.h"

class child_process final : public worker_process {
public:
    // program: absolute path; arguments: argv[1..]; environment: entries
    // "NAME=value" added to (or replacing those of) the main program's.
    child_process(std::string program, std::vector<std::string> arguments, std::vector<std::string> environment = {});
    ~child_process() override;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Starts the program once; false when it could not be started.
    bool start();

    pid_t pid() const;
    // True while the started process has not ended.
    bool running() override;
    // The exit code once the process has ended (128 + signal for a killed
    // one); nothing while it runs or when it never started.
    std::optional<int> exit_code();
    // Waits up to timeout for the end; the exit code when it ended.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // Kills the whole process group at once and collects the process.
    void terminate() override;

private:
    // Reaps without blocking; caller holds mutex_.
    void poll_locked();

    const std::string program_;
    const std::vector<std::string> arguments_;
    const std::vector<std::string> environment_;

    mutable std::mutex mutex_;  // guards everything below; any thread
    pid_t pid_ = -1;
    int lifeline_ = -1;  // write end, kept open while the child may run
    bool reaped_ = false;
    int status_ = 0;
};

// The journal link's launcher: a started child_process, or null.
std::unique_ptr<worker_process> launch_child_process(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& environment);
