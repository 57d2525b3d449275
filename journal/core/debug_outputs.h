// Debug outputs: the raw journal and three CSV files, written only when the
// debug switch is on and only into the folder the caller named.
#pragma once

#include <string>
#include <vector>

#include "journal/core/byte_fields.h"
#include "journal/core/parse_state.h"

namespace zentrel {

// Names the output folder; false (and outputs off) for a null or empty name.
bool set_debug_folder(const char* folder);

// Creates name in the debug folder (mode 0600, never through a link) when it
// is not open yet. A file that cannot be made stays closed.
void open_debug_file(debug_file& file, const char* name);

void open_raw_dump();
void open_debug_csv();
void write_debug_csv_headers();

void write_debug_bytes(debug_file& file, byte_span bytes);
// One CSV line, every field quoted, ended by CR LF. A field that a
// spreadsheet would run as a formula (= + - @ first, not a plain number)
// gets a leading apostrophe.
void write_csv_row(debug_file& file, const std::vector<std::string>& fields);

// Appends bytes to name in the debug folder (created 0600, never through a
// link) while the file stays within size_cap bytes. False when the outputs
// are off, the name is not a plain file name, the file cannot be opened or
// the cap would be passed.
bool append_debug_file(const std::string& name, byte_span bytes, uint64_t size_cap);
void close_debug_file(debug_file& file);

}  // namespace zentrel
