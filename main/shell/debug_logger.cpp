#include "main/shell/debug_logger.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

void setup_debug_logger() {
    if (auto existing = spdlog::get("debug_logger")) {
        spdlog::set_default_logger(existing);
        return;
    }
    auto logger = spdlog::stderr_logger_mt("debug_logger");
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v", spdlog::pattern_time_type::local);
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}
