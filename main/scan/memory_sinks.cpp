/*
 * Both sinks append size times count bytes to a string, with zeros for null data; stream_sink
 * returns the block count, mem_sink the bytes it kept.
 */
#include "main/scan/memory_sinks.h"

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
    // With a limit of 100 and 90 bytes held, a block of 20 is cut to 10; a full buffer takes 0.
    n = have + n > c->limit ? (c->limit > have ? c->limit - have : 0) : n;
    if (n && data) c->buffer->append(static_cast<const char*>(data), n);
    else if (n) {
        c->buffer->append(n, '\0');
        c->unreadable += n;
    }
    if (out) *static_cast<uint64_t*>(out) = n;
    return static_cast<uint32_t>(n);
}
