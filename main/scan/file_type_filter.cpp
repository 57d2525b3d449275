/*
 * Keeps the filter text behind a mutex and hands out copies, so setting and reading may happen on
 * different threads.
 */
#include "main/scan/file_type_filter.h"

#include <mutex>

namespace {
std::mutex filter_mutex;  // guards filter
std::optional<std::string> filter;
}  // namespace

void set_file_filter(const std::string& text) {
    std::lock_guard<std::mutex> lock(filter_mutex);
    filter = text;
}

std::optional<std::string> file_filter_text() {
    std::lock_guard<std::mutex> lock(filter_mutex);
    return filter;
}
