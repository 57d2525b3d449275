/*
 * Fills a buffer from a given offset by repeating pread until the count is met, the file ends or
 * an error stops it.
 */
#include "platform/base/positioned_read.h"

#include <unistd.h>

#include <cerrno>

namespace base {

// One request stays below what a single read may return.
constexpr uint64_t largest_request = uint64_t{1} << 30;

read_outcome positioned_read(int fd, void* out, uint64_t count, uint64_t offset) {
    read_outcome r;
    auto* bytes = static_cast<unsigned char*>(out);
    while (r.bytes < count) {
        const uint64_t left = count - r.bytes;
        const uint64_t ask = left < largest_request ? left : largest_request;
        // Buffer and offset advance together; a 3 GiB read takes at least three requests.
        const ssize_t got = ::pread(fd, bytes + r.bytes, size_t(ask), off_t(offset + r.bytes));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            r.error = errno;
            break;
        }
        // End of file leaves error at 0, unlike a failure.
        if (got == 0) break;
        r.bytes += uint64_t(got);
    }
    return r;
}

}  // namespace base
