// $DATA attribute headers: name, flags, sizes and raw mapping pairs of a
// stream, and the DataRuns debug row made from them.
#pragma once

#include <cstdint>
#include <string>

#include "journal/core/byte_fields.h"

namespace zentrel {

// bytes hold the attribute at offset. Fills the record's stream texts and,
// for redo data, writes a DataRuns row.
void decode_data_attribute(byte_span bytes, uint64_t offset, uint64_t redo_flag);

// The same; undo data leaves no sizes behind. Returns the stream name
// (UTF-16LE bytes), empty after a failure.
std::string decode_data_attribute_named(byte_span bytes, uint64_t offset, uint64_t redo_flag);

// One row of "LogFile_DataRuns.csv" from the record's values; dropped while
// the file is closed.
void write_data_runs_row();

}  // namespace zentrel
