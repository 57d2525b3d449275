#pragma once
// A window host without a window: message boxes and folder pickers are
// printed as events and answered from the environment.
#include <functional>
#include <string>

#include "platform/kit/host.h"

class headless_host final : public kit::host {
public:
    // emit prints one JSON line (thread-safe).
    explicit headless_host(std::function<void(const std::string&)> emit) : emit_(std::move(emit)) {}

    // Answers RESTOMEL_DRIVER_MSGBOX (a number, default id_ok).
    int message_box(const std::string& text, const std::string& caption, int flags) override;
    // Answers RESTOMEL_DRIVER_FOLDER (empty when unset: cancelled).
    std::string pick_folder(const std::string& caption) override;
    void load_url(const std::string&) override {}
    void show() override {}
    void present() override {}
    void close() override {}

private:
    std::function<void(const std::string&)> emit_;
};
