#pragma once
// Reading found files and disk ranges through an engine pair: raw bytes,
// directory entries (FAT, exFAT) and NTFS files by reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "main/scan/byte_sinks.h"
#include "main/scan/disk_engine.h"
#include "main/scan/found_sources.h"

// Raw disk bytes of a partition's disk into dest (a deep-scan hit in several
// stretches is read through them); the bytes delivered. Bad sectors on the
// way are zeros in dest, and their bytes are added to *unreadable when given.
uint64_t read_raw(disk_engine& pair, int disk_index, int part_index, uint64_t offset, uint64_t length, void* dest,
                  uint64_t* unreadable = nullptr);

struct copy_result {
    uint64_t read = 0;        // bytes the disk delivered
    uint64_t written = 0;     // bytes that reached the file, zeros for unreadable ones included
    uint64_t unreadable = 0;  // bytes the disk could not give (written as zeros)
    int error = 0;            // errno of a failed write, 0 when none
};
// Exactly length raw bytes of a hit starting at offset (through its
// stretches when it has them) into the file, with progress events.
copy_result copy_raw_to_file(const part_t& part, uint64_t offset, const std::vector<byte_stretch>& stretches,
                             uint64_t length, int fd, const std::string& name, const recovery_callback& events);

// A directory entry's content (by id and size) into dest; bytes copied.
// Bytes on unreadable sectors are zeros, and added to *unreadable when given.
uint64_t read_fs_file(disk_engine& pair, int disk_index, int part_index, uint32_t entry_id, uint64_t length, void* dest,
                      uint64_t* unreadable = nullptr);
// An NTFS file's $DATA by file reference into dest; bytes copied (the rest
// of dest is zeroed), unreadable ones as read_fs_file.
uint64_t read_ntfs_file(disk_engine& pair, int disk_index, int part_index, uint64_t file_ref, uint64_t length,
                        void* dest, uint64_t* unreadable = nullptr);

// Recovery: the same reads into an output file through a file sink.
void read_fs_file_to(disk_engine& pair, part_t& part, uint32_t entry_id, uint64_t length, file_sink_ctx& sink);
void read_ntfs_file_to(disk_engine& pair, part_t& part, uint64_t file_ref, file_sink_ctx& sink);
// An NTFS record read as its found name says: "file:stream" is the record's
// named data stream, any other name its default data.
void read_ntfs_named_to(disk_engine& pair, part_t& part, uint32_t record, const std::u16string& name,
                        file_sink_ctx& sink);
// Whether a found NTFS name stands for a named data stream.
bool names_ntfs_stream(std::u16string_view name);
