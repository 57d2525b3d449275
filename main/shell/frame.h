#pragma once
// The main window as the program sees it: the natives' shared flags, the
// answer to every resource request of its pages, and the table of natives
// it publishes. The window itself is a host (the web view window, or a test
// host), so all of this also runs without a window.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/preview/preview_request.h"
#include "main/scan/scan_state.h"
#include "platform/kit/host.h"

class frame final : public kit::window_handler {
public:
    // Reads "--filetype=", "--log" (into scan) and the disk images (image_arguments) from
    // every argument after the program name.
    explicit frame(const std::vector<std::string>& args);
    ~frame() override;
    frame(const frame&) = delete;
    frame& operator=(const frame&) = delete;

    void attach_host(kit::host* h) { host_.store(h); }
    kit::host* host() const { return host_.load(); }

    int on_load_data(kit::load_request& request) override;
    const kit::passport& get_passport() override { return passport_; }

    // Flags one thread sets and others poll.
    std::atomic<bool> scanning{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> abort_recovery{false};
    std::atomic<bool> device_changed{false};

    // The state of the scans this window runs, their stop flag included;
    // the result builders answer to it while the window lives.
    scan_state scan;

    // The lists of the last asynchronous disk-list request. Its thread writes
    // them and may outlive the window, so it holds them by this pointer.
    struct disk_lists {
        std::mutex mutex;  // guards disks and parts
        kit::value disks;
        kit::value parts;
    };
    const std::shared_ptr<disk_lists> last_lists = std::make_shared<disk_lists>();
    // Written and read on the UI thread only.
    kit::value device_change_callback;

    std::mutex preload_mutex;
    // Requests for an out-of-process previewer; nothing takes them yet, and
    // they are released with the window without being answered.
    std::mutex preview_requests_mutex;  // guards preview_requests
    std::vector<std::unique_ptr<preview_request>> preview_requests;

private:
    std::atomic<kit::host*> host_{nullptr};
    kit::passport passport_;
};
