#pragma once
// What the journal link needs of a started worker process. child_process
// provides it; the link stays below the shell, which hands it a launcher at
// start-up.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class worker_process {
public:
    virtual ~worker_process() = default;
    // True while the process has not ended.
    virtual bool running() = 0;
    // Kills the process and its group at once.
    virtual void terminate() = 0;
};

// Starts program (absolute path) with the arguments and extra environment
// entries ("NAME=value"); null when it could not be started.
using worker_launcher =
    std::function<std::unique_ptr<worker_process>(const std::string& program, const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment)>;
