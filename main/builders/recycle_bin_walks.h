#pragma once
// Live files that count as deleted (Recycle Bin items and the files inside
// their folders), the "$I" record reader, and the FAT and exFAT directory
// walks of the fast scan.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/engines/engine_api.h"

// A "$I" record; names on a disk are hostile, so every field is bounded by
// the bytes read and missing bytes count as zero.
struct recycle_info {
    int version = 0;  // first byte: 1 or 2 are understood
    uint64_t size = 0;
    uint64_t deleted_filetime = 0;
    std::u16string former_path;  // empty for an unknown version
};
recycle_info parse_recycle_info(const unsigned char* data, std::size_t length);

// Reads up to max_bytes of a "$I" file at a native path; false when it
// cannot be opened.
bool read_recycle_info_file(const std::string& native_path, std::size_t max_bytes, recycle_info& info);

// Files a live file twice in "main" (deleted and recycle-bin state folders)
// and twice in "sub". Takes the scan mutex itself.
void add_folder_file(uint64_t size, const std::u16string& src, std::u16string former_path, const std::string& date);

// Every regular file below a native folder, depth first; no symbolic links,
// depth capped, ends on a stop.
void walk_folder(const std::string& native_folder,
                 const std::function<void(const std::string& native_path, uint64_t size)>& step);

// A "$R" item seen by the Recycle Bin scan: partner record read, a file
// added, a folder walked. drive_root is the partition's letter root "C:\".
void add_recycle_bin_item(const std::string& native_item, std::u16string_view drive_root, bool folder);

// A "$R" item met by the NTFS scan outside "$Recycle.Bin", by its letter
// path "C:/x/$R1.txt"; read from the live volume when mounted.
void read_recycle_info(const std::u16string& letter_path, bool folder);

int32_t walk_fat_dir(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir_id, engine_entry* head);
int32_t walk_exfat_dir(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t dir_id, engine_entry* head);

// Converts an exFAT name that arrives as UTF-8 in place; false when it is
// malformed (a cut-short last sequence is accepted).
bool exfat_name_to_utf16(const unsigned char* bytes, std::size_t length, std::u16string& out);
