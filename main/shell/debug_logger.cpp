/*
 * Creates the shared standard error logger on the first call and makes it spdlog's default; a
 * later call changes only its level.
 */
#include "main/shell/debug_logger.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace {
#ifdef NDEBUG
constexpr bool debug_build = false;
#else
constexpr bool debug_build = true;
#endif
}  // namespace

void setup_debug_logger(bool debug_lines) {
    const auto level = debug_build || debug_lines ? spdlog::level::debug : spdlog::level::info;
    // Creating a second logger under a registered name would throw, so the existing one is reused.
    if (auto existing = spdlog::get("debug_logger")) {
        existing->set_level(level);
        spdlog::set_default_logger(existing);
        return;
    }
    auto logger = spdlog::stderr_logger_mt("debug_logger");
    logger->set_level(level);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v", spdlog::pattern_time_type::local);
    logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}
