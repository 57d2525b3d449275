/*
 * Lays out, with C linkage, a table of eleven function pointers for file-style access. Apart from
 * open's result and seek's first argument, no signature carries a handle, so the other calls
 * depend on state kept behind the table.
 */
#pragma once
// The program's file-like callback table that every helper library gets
// (helper slot 11): a raw hit's runs read as one contiguous file.
#include <cstdint>
#include <cstdio>

extern "C" {

struct engine_raw_hit;

struct vfile_tbl_t {
    uint64_t (*reset)();                                                   // 0
    FILE* (*open)(const char* path, const char* mode);                     // 1
    uint64_t (*write)(const void* buffer, uint64_t size, uint64_t count);  // 2
    uint64_t (*read)(void* buffer, uint64_t size, uint64_t count);         // 3
    int64_t (*seek)(void* handle, int64_t offset, int32_t origin);         // 4
    uint64_t (*size)();                                                    // 5
    uint64_t (*reset2)();                                                  // 6
    uint64_t (*tell)();                                                    // 7
    uint64_t (*rewind)();                                                  // 8
    uint64_t (*set_runs)(const engine_raw_hit* hit);                       // 9
    uint64_t (*eof)();                                                     // 10
};
// Catches a slot added or removed, but not two members swapped, so their order must be kept by
// hand.
static_assert(sizeof(vfile_tbl_t) == 11 * sizeof(void*), "11 slots");
}
