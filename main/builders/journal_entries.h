#pragma once
// Journal results: names of recently deleted files that the journal worker
// reports, filed under the recently-deleted state folder.
#include <cstdint>
#include <string>

#include "main/scan/journal_link.h"
#include "platform/engines/engine_api.h"

// The partition whose journal is read.
struct journal_target {
    int disk_index = -1;
    int part_index = -1;
    std::u16string root_path;  // letter form "C:\"
};

// Looks the parent folder up through td slot 16 with the volume handle and
// files the record, or makes the folder for a folder; the whole of it under
// the scan mutex.
void on_journal_entry(NTFS_USN usn, const td_func_tbl_t& td, void* volume, const journal_target& target);
