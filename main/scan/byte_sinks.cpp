/*
 * Takes bytes from engine callbacks and copy loops and puts them into a string or a file. Both
 * file sinks go through put, which keeps the counts in the shared context and refuses further
 * pieces once an error is recorded. The return values differ: file_sink gives whole items,
 * rec_file_sink and mem_sink give bytes, and stream_sink gives back the item count it received. A
 * context has no lock of its own, so its calls must come one at a time.
 */
#include "main/scan/byte_sinks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

recovery_event read_event(const std::string& name, uint64_t block, uint64_t total, uint64_t recv_total) {
    recovery_event e;
    e.what = recovery_event::kind::read;
    e.code = recovery_code::reading;
    e.action = "read";
    e.name = name;
    e.block_size = block;
    e.total = total;
    e.recv_total = recv_total;
    return e;
}

bool write_all(int fd, const void* data, uint64_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // At most 1 GiB a call, since systems limit the size of one write; the loop sends the
        // rest.
        const ssize_t n = ::write(fd, p, size > (1u << 30) ? (1u << 30) : size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno. Without this, put could store 0 as its error
            // and carry on as if nothing had failed.
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

uint32_t stream_sink(const void* data, uint32_t size, uint32_t count, void* user1, void* user2) {
    const uint64_t n = uint64_t(size) * count;
    if (!data && user1) *static_cast<uint64_t*>(user1) += n;
    if (!user2) return count;
    auto* s = static_cast<std::string*>(user2);
    if (data) s->append(static_cast<const char*>(data), n);
    else s->append(n, '\0');
    return count;
}

uint32_t mem_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out) {
    uint64_t n = uint64_t(size) * count;
    auto* c = static_cast<mem_sink_ctx*>(ctx);
    if (!c || !c->buffer) return static_cast<uint32_t>(n);
    const uint64_t have = c->buffer->size();
    // Clips to the room left: with a limit of 100 and 90 bytes held, a piece of 30 keeps 10, and a
    // full buffer keeps 0.
    n = have + n > c->limit ? (c->limit > have ? c->limit - have : 0) : n;
    if (n && data) c->buffer->append(static_cast<const char*>(data), n);
    else if (n) {
        c->buffer->append(n, '\0');
        c->unreadable += n;
    }
    if (out) *static_cast<uint64_t*>(out) = n;
    return static_cast<uint32_t>(n);
}

namespace {

// Writes one piece, clipped to the file's size; the bytes that reached the file.
uint64_t put(file_sink_ctx& c, const void* data, uint64_t n) {
    if (c.error) return 0;
    if (c.written + n > c.total) n = c.total > c.written ? c.total - c.written : 0;
    if (n == 0) return 0;
    if (!data) {
        // Unreadable bytes: zeros keep every later byte at its offset.
        static const char zeros[1 << 16] = {};
        // For example, 150000 unreadable bytes go out as 65536, 65536 and 18928 zeros.
        for (uint64_t left = n; left > 0;) {
            const uint64_t piece = std::min<uint64_t>(left, sizeof zeros);
            if (!write_all(c.fd, zeros, piece)) {
                c.error = errno;
                return 0;
            }
            left -= piece;
        }
        c.unreadable += n;
    } else if (!write_all(c.fd, data, n)) {
        c.error = errno;
        return 0;
    }
    c.written += n;
    c.since_event += n;
    // The count restarts at 0 after an event, so pieces of 512 KiB give one event for every ten.
    if (c.events && c.since_event >= progress_step) {
        c.events(read_event(c.name, n, c.total, c.written));
        c.since_event = 0;
    }
    return n;
}

}  // namespace

uint32_t file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void*) {
    auto* c = static_cast<file_sink_ctx*>(ctx);
    if (!c || c->total == 0 || size == 0) return 0;
    const uint64_t n = put(*c, data, uint64_t(size) * count);
    // An item cut by the size limit is written in part but not counted: eight items of 512 with
    // room for 1000 bytes return 1.
    return static_cast<uint32_t>(n / size);
}

uint32_t rec_file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out) {
    const uint64_t wanted = uint64_t(size) * count;
    auto* c = static_cast<file_sink_ctx*>(ctx);
    // Without a context the bytes are dropped but reported as taken, where file_sink would return
    // 0.
    if (!c) return static_cast<uint32_t>(wanted);
    const uint64_t n = put(*c, data, wanted);
    if (out) *static_cast<uint64_t*>(out) = n;
    return static_cast<uint32_t>(n);
}
