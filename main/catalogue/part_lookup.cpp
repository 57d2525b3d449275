/*
 * Hands partition lookups straight to the scan pair.
 */
#include "main/catalogue/part_lookup.h"

#include "main/scan/engine_pairs.h"

// The recovery writers' source_part() searches viewer_pair() instead.
std::shared_ptr<part_t> find_part(int disk_index, int part_index) { return scan_pair().get_part(disk_index, part_index); }
