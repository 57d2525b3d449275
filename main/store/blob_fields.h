#pragma once
// Single fields read straight from a found-file blob, for the passes that
// need one field of many records (search by name, tick sizes) and would
// waste time decoding whole records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "main/store/file_node.h"

// False when the blob is too short for the field.
bool blob_name(const uint8_t* data, std::size_t size, std::u16string& name);
bool blob_size(const uint8_t* data, std::size_t size, uint64_t& file_size);

// The fields the list filters and sorts read: date, size and ext always,
// name, type or raw_path when with_text names it (0, 3, 4 as the sort key).
// The record's other fields are left as they were; its texts keep their
// storage, so a record reused over many blobs allocates little.
bool blob_list_fields(const uint8_t* data, std::size_t size, int32_t with_text, file_node& record);
