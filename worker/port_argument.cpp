/*
 * Checks the port text in two steps: first that it is a readable int, then that it is a usable
 * port.
 */
#include "worker/port_argument.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

int parse_port_argument(const char* text, int& port) {
    if (text == nullptr) return exit_bad_number;
    // strtol leaves errno alone on success, so an old ERANGE would reject good text.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return exit_bad_number;
    if (value < 1 || value > 65535) return exit_port_out_of_range;
    port = static_cast<int>(value);
    return 0;
}
