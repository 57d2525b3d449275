// Names found in $I30 index entries: the table of found files, the report to
// the parse's callback and the table of the last name seen per MFT record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "journal/core/journal_tables.h"

namespace zentrel {

// Decimal MFT number, "+", decimal parent number, "+", the UTF-16LE name bytes.
std::string found_file_key(const found_file& file);

// Inserts or overwrites the entry under the file's key.
void store_found_file(const found_file& file);

// Hands the file to the parse's callback; nothing without a callback.
void report_found_file(const found_file& file);

// Keeps a file a deletion record names, under its reference and sequence
// number: the latest record gives the name, parent and time; a size of 0
// (an index entry not brought up to date) leaves a known size in place.
void note_deleted_file(const found_file& file, uint64_t sequence, bool folder);

// Reports every kept deleted file once, in reference order.
void report_deleted_files();

void record_reference_name(uint64_t reference, uint64_t lsn, std::string_view name);

// The name recorded for the current record's MFT number by an earlier record;
// empty otherwise.
std::string known_reference_name();

}  // namespace zentrel
