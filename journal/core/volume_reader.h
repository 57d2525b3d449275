// Reads the NTFS journal ($LogFile, MFT record 2) straight from a volume that
// lies inside a file or block device. Every size taken from disk is checked
// against the record and the volume before it becomes a read or an allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/core/byte_fields.h"

namespace zentrel {

// The largest journal read into memory.
constexpr uint64_t max_journal_length = uint64_t{4} << 30;

struct volume {
    int fd = -1;
    uint64_t offset = 0;  // of the volume inside the file or device
    uint64_t length = 0;
};

struct boot_geometry {
    uint64_t bytes_per_sector = 0;
    uint64_t cluster_size = 0;
    uint64_t mft_offset = 0;  // byte offset inside the volume
    uint64_t mft_record_size = 0;
};

struct journal_run {
    uint64_t offset = 0;  // byte offset inside the volume
    uint64_t length = 0;
};

struct journal_location {
    std::vector<journal_run> runs;
    uint64_t length = 0;  // sum of the runs, cut at the attribute's data size
};

// Opens path read-only; a length of 0 takes the rest of the file or device.
// Reports a failure on standard error.
bool open_volume(const std::string& path, uint64_t offset, uint64_t length, volume& vol);
void close_volume(volume& vol);

// count bytes at offset inside the volume; false for anything outside it or a
// short or failed read.
bool read_at(const volume& vol, uint64_t offset, uint64_t count, uint8_t* out);

// Pure steps of the location, over bytes already read.
bool read_boot_sector(byte_span boot, uint64_t volume_length, boot_geometry& geometry);
bool apply_mft_fixup(std::span<uint8_t> record, uint64_t bytes_per_sector);
bool find_logfile_runs(byte_span record, const boot_geometry& geometry, uint64_t volume_length,
                       journal_location& location);

bool locate_logfile(const volume& vol, journal_location& location);

// The whole journal, or an empty vector when it cannot be read completely.
byte_vector read_logfile(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace zentrel
