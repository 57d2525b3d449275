#pragma once
// Process-wide scan state that the natives and the scan threads share.
#include <atomic>
#include <cstdint>

// Entries the engines reported since the last scan start; written by the
// engines' entry callbacks, read by the pages' progress.
extern std::atomic<int64_t> scanned_entry_count;
