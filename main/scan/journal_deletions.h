#pragma once
// Which journal results are files that are gone: a result is tested against
// the volume as it is now, and what is left of it is filed with the size and
// the record the file system still holds for it.
#include <cstdint>
#include <optional>
#include <string>

#include "main/scan/journal_link.h"
#include "platform/engines/engine_api.h"

class disk_engine;

// The inode of a row whose file record no longer describes it: no record
// number a volume has, so a read of it gives nothing.
inline constexpr uint64_t journal_no_record = 0xFFFFFFFFFFFFull;

// What the volume says now about a result's file.
struct journal_live_facts {
    std::optional<engine_ntfs_record> record;  // the record at MFTReference, when it could be read
    int live_name = -1;                        // the parent folder holds a live entry of the name: 1, 0, or -1 unknown
};

journal_live_facts read_live_facts(const disk_engine& pair, void* volume, const NTFS_USN& usn);

// Nothing when a live file holds the result's name: its record is in use
// under the same sequence number (a rename, a move, a link removed), or its
// folder holds a live entry of that name (a file saved over). Otherwise the
// result as it is filed: while its record still describes it (not in use,
// its sequence number the journal's or the one a deletion moves it on to)
// the record's $DATA size and folder flag; else its journal size and no
// MFTReference, so no other file's bytes are read for it.
std::optional<NTFS_USN> settle_journal_result(NTFS_USN usn, const journal_live_facts& facts);
