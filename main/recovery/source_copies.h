#pragma once
// A found file's bytes from where it was found into the output file that
// write_output opened, each through its file sink: raw disk bytes of a hit,
// a file-system entry read by the engines, a live file of a mounted volume.
#include <cstdint>
#include <string>
#include <vector>

#include "main/disks/disk_engine.h"
#include "main/recovery/output_writer.h"
#include "main/scan/found_sources.h"

// Exactly length raw bytes of a hit starting at offset (through its
// stretches when it has them) into the file, with progress events.
copy_outcome copy_raw_to_file(const part_t& part, uint64_t offset, const std::vector<byte_stretch>& stretches,
                              uint64_t length, int fd, const std::string& name, const recovery_callback& events);

// Up to length bytes of the open regular file in into the file, with
// progress events; a read error ends the copy and is told.
copy_outcome copy_live_file(int in, uint64_t length, int fd, const std::string& name, const recovery_callback& events);

// The engines' reads of a found entry into an output file through a file sink.
void read_fs_file_to(disk_engine& pair, part_t& part, uint32_t entry_id, uint64_t length, file_sink_ctx& sink);
void read_ntfs_file_to(disk_engine& pair, part_t& part, uint64_t file_ref, file_sink_ctx& sink);
// An NTFS record read as its found name says: "file:stream" is the record's
// named data stream, any other name its default data.
void read_ntfs_named_to(disk_engine& pair, part_t& part, uint32_t record, const std::u16string& name,
                        file_sink_ctx& sink);
