/*
 * Makes a sink that drops messages unless a debugger is attached the worker's default spdlog
 * logger.
 */
#include "worker/worker_logger.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/os/process_info.h"

namespace {

// Asks /proc at most once a second: results are logged once per found name.
class debugger_sink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto now = std::chrono::steady_clock::now();
        // checked_ starts at the clock's zero point, so the first message normally asks at once.
        // base_sink holds its mutex during this call, which also protects checked_ and attached_.
        if (now - checked_ > std::chrono::seconds(1)) {
            attached_ = os::debugger_attached();
            checked_ = now;
        }
        if (!attached_) return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }

private:
    std::chrono::steady_clock::time_point checked_{};
    bool attached_ = false;
};

}  // namespace

void init_debug_logger() {
    // register_logger throws if the name is taken, and start-up calls this function twice, so the
    // earlier logger is dropped first.
    spdlog::drop("debug_logger");
    auto logger = std::make_shared<spdlog::logger>("debug_logger", std::make_shared<debugger_sink>());
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
}
