#pragma once
// The found-file blob's byte layout: little-endian fixed-width integers and
// texts behind a 1-, 2- or 4-byte size prefix, no padding, no terminators.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "main/store/file_node.h"

// Largest count a size prefix can hold.
inline constexpr uint32_t max_prefixed_count = 0x3FFFFFFF;

// Appends the prefix of count to out; false (nothing written) for counts
// that the layout cannot hold.
bool write_size_prefix(std::vector<uint8_t>& out, std::size_t count);

// Appends the record's stored fields (folder, checked, partial and realname
// are not stored); false when a text is too long for its prefix, and out is then
// left as it was.
bool encode_file_node(const file_node& record, std::vector<uint8_t>& out);

// Decodes into record, which is reset first. True only when every field was
// read and no byte was left over; on a short or bad blob the fields not read
// stay zero or empty.
bool decode_file_node(const uint8_t* data, std::size_t size, file_node& record);
