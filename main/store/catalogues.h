#pragma once
// The two process-wide catalogues: "main" (folder view, owns the blobs) and
// "sub" (category view, refers to them). Both are built, with their refresh
// workers running, before the program's entry point.
#include <chrono>
#include <cstdint>

#include "main/store/file_node.h"
#include "main/store/file_tree.h"

file_tree& main_catalogue();
file_tree& sub_catalogue();
// One refresh pass of both catalogues' lists, begun after this call; at most
// limit in all.
void settle_catalogues(std::chrono::milliseconds limit);

// The blob functions of "main": a new blob for the record (its key set to
// the new handle), and a record decoded back from a handle.
uint32_t file_node_to_blob(file_node& record);
bool file_node_from_blob(uint32_t handle, file_node& record);
