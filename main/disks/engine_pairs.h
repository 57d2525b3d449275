#pragma once
// The process-wide engine pairs: tags (title extraction reads), scan (disk
// lists and scans) and viewer (previews and recovery reads), built in that
// order before the program starts; an mft pair for each journal sync.
// Process-wide by nature, not scan state: each pair is an engine library
// loaded once and shared by disk lists, scans, previews and recovery.
#include <memory>

#include "main/disks/disk_engine.h"

disk_engine& tags_pair();
disk_engine& scan_pair();
disk_engine& viewer_pair();
std::shared_ptr<disk_engine> make_mft_pair();
