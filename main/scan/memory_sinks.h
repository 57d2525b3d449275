#pragma once
// Where the engines deliver a found file's bytes for previews and titles:
// memory. Recovery writes through the file sinks of its output writer.
#include <cstdint>
#include <string>

// Every sink takes null data as that many unreadable bytes (engine_api.h):
// zeros stand in their place.

// Appends everything to the std::string given as user 2; user 1, when
// given, is a uint64_t that counts the unreadable bytes.
uint32_t stream_sink(const void* data, uint32_t size, uint32_t count, void* user1, void* user2);

struct mem_sink_ctx {
    uint32_t spare = 0;
    std::string* buffer = nullptr;
    uint32_t limit = 0;
    uint64_t unreadable = 0;  // bytes the engine could not read (kept as zeros)
};
// Keeps at most limit bytes in the buffer; user 2 is an optional uint64_t* out.
uint32_t mem_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out);
