#include "main/scan/scan_state.h"

std::atomic<int64_t> scanned_entry_count{0};
