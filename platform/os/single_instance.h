#pragma once
// One running instance per user: a lock file named after the instance name
// and a Unix socket beside it (this user's only) through which a second start
// asks the first to present its window and hands it the disk images it was
// given.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {

class single_instance {
public:
    ~single_instance();
    single_instance(const single_instance&) = delete;
    single_instance& operator=(const single_instance&) = delete;

    using present_fn = std::function<void(const std::vector<std::string>& images)>;
    // Takes the lock; nullptr when another process holds it. on_present runs
    // on the main loop whenever a later start asks for the window, with the
    // disk images that start was given.
    static std::unique_ptr<single_instance> acquire(const std::string& name, present_fn on_present);
    // Asks the holder of the lock to present its window and to add images
    // (absolute paths); false when it could not be reached.
    static bool ask_to_present(const std::string& name, const std::vector<std::string>& images = {});
    // Folder holding the lock and socket: $XDG_RUNTIME_DIR, else /tmp.
    static std::string base_path(const std::string& name);

private:
    single_instance() = default;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    unsigned watch_ = 0;
    std::string socket_path_;
    present_fn on_present_;
};

}  // namespace os
