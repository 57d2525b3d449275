#pragma once
// One recovery run: the ticked records, by blob handle, copied one after
// the other into the user's folder on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "main/recovery/recovery_events.h"

struct recovery_request {
    std::string folder;          // the output folder as the page passed it (UTF-8)
    std::vector<uint32_t> keys;  // blob handles of "main"; 0 for a key that names none
    recovery_callback callback;  // events go out only while it is set
};

// Runs the loop on the calling thread; small file-system records are read a
// few ahead of it on a thread of the run's own, while the loop writes. abort
// is polled before each record; invalid_folder is called (and nothing is
// written) when the folder is no absolute path. Always ends with the 102 event.
void recover_checked_files(const recovery_request& request, const std::atomic<bool>& abort,
                           const std::function<void()>& invalid_folder);

// Starts a detached thread that runs recover_checked_files.
void start_recovery_thread(recovery_request request, const std::atomic<bool>& abort,
                           std::function<void()> invalid_folder);
