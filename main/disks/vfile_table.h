#pragma once
// The file-like callback table handed to the helper libraries. One state
// for the whole process: it serves the raw scan, which runs on one thread
// at a time.
#include <cstdint>

#include "platform/engines/engine_api.h"
#include "platform/engines/vfile_api.h"

// The table itself (its address goes to helper slot 11).
const vfile_tbl_t* vfile_table();
// The disk that reads go to: the engine disk of the partition being
// scanned, or nullptr. The record must stay alive while it is set.
void vfile_set_reader(engine_disk* disk);

uint64_t vfile_reset();
uint64_t vfile_write(const void* buffer, uint64_t size, uint64_t count);
uint64_t vfile_read(void* buffer, uint64_t size, uint64_t count);
int64_t vfile_seek(void* handle, int64_t offset, int32_t origin);
uint64_t vfile_size();
uint64_t vfile_tell();
uint64_t vfile_rewind();
uint64_t vfile_set_runs(const engine_raw_hit* hit);
uint64_t vfile_eof();
