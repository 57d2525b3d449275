#pragma once
// Reading found files and disk ranges through an engine pair into memory:
// raw bytes, directory entries (FAT, exFAT) and NTFS files by reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "main/disks/disk_engine.h"
#include "main/scan/found_sources.h"
#include "main/scan/memory_sinks.h"

// Raw disk bytes of a partition's disk into dest (a deep-scan hit in several
// stretches is read through them); the bytes delivered. Bad sectors on the
// way are zeros in dest, and their bytes are added to *unreadable when given.
uint64_t read_raw(disk_engine& pair, int disk_index, int part_index, uint64_t offset, uint64_t length, void* dest,
                  uint64_t* unreadable = nullptr);

// File references name the record in their low 48 bits.
inline constexpr uint64_t reference_mask = 0x0000FFFFFFFFFFFFULL;

// Up to n bytes of a hit at position pos of its bytes: from offset on, or
// through its stretches, past bad sectors (zeros, counted in *unreadable).
// Bytes delivered; 0 or less at the end or when the disk no longer answers.
int64_t read_hit(const part_t& part, uint64_t offset, const std::vector<byte_stretch>& stretches, uint64_t pos,
                 unsigned char* buffer, uint64_t n, uint64_t* unreadable);

// A directory entry's content (by id and size) into dest; bytes copied.
// Bytes on unreadable sectors are zeros, and added to *unreadable when given.
uint64_t read_fs_file(disk_engine& pair, int disk_index, int part_index, uint32_t entry_id, uint64_t length, void* dest,
                      uint64_t* unreadable = nullptr);
// An NTFS file's $DATA by file reference into dest; bytes copied (the rest
// of dest is zeroed), unreadable ones as read_fs_file.
uint64_t read_ntfs_file(disk_engine& pair, int disk_index, int part_index, uint64_t file_ref, uint64_t length,
                        void* dest, uint64_t* unreadable = nullptr);

// Whether a found NTFS name stands for a named data stream.
bool names_ntfs_stream(std::u16string_view name);
