#pragma once
// The engine volume a journal sync resolves its results through: each sync
// builds an mft pair of its own, finds in it the partition the scan read and
// opens it there, so the folder lookups of late results never share a
// volume with the scan, previews or recovery.
#include <memory>

#include "main/disks/disk_engine.h"

struct journal_volume {
    std::shared_ptr<disk_engine> pair;  // kept alive while results may arrive
    std::shared_ptr<part_t> part;       // the scanned partition as that pair lists it
    void* volume = nullptr;             // its volume handle word, for td slot 16
};

// No pair when the mft pair does not load, does not list the partition, or
// cannot open it as NTFS.
journal_volume open_journal_volume(const part_t& scanned);
