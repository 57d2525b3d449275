#pragma once
// Where the engines deliver a found file's bytes: memory for previews and
// titles, an output file for recovery. File sinks count what really reached
// the file and keep the first write error for the caller.
#include <cstdint>
#include <string>

#include "main/scan/recovery_events.h"

// Recovery progress every this many bytes written.
inline constexpr uint64_t progress_step = 0x500000;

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

struct file_sink_ctx {
    int fd = -1;
    uint64_t total = 0;        // the file's size: nothing past it is written
    recovery_callback events;  // progress events, when set
    std::string name;          // UTF-8
    uint64_t since_event = 0;
    uint64_t written = 0;     // bytes that reached the file, zeros for unreadable ones included
    uint64_t unreadable = 0;  // bytes the engine could not read (written as zeros)
    int error = 0;            // errno of the first failed write, 0 when none
};
// For directory-entry reads: user 1 is the context.
uint32_t file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* user2);
// For reads by file reference: user 1 is the context, user 2 an optional uint64_t* out.
uint32_t rec_file_sink(const void* data, uint32_t size, uint32_t count, void* ctx, void* out);

// Writes all bytes (retrying short writes); false with errno set on failure.
bool write_all(int fd, const void* data, uint64_t size);
