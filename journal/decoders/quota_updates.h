// UpdateRecordDataRoot and UpdateRecordDataAllocation data: the quota
// records of $Quota, read into the texts of one row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/core/byte_fields.h"

namespace zentrel {

// Composes the quota row of the data and writes it to the quota debug
// stream, which no debug switch opens: the row is dropped. Times that have
// no local time write their error line to standard error.
void op_update_record_data(byte_span data, uint64_t redo_flag);

// The fifteen fields of the quota row of the data.
std::vector<std::string> quota_row_fields(byte_span data, uint64_t redo_flag);
std::string quota_flags_text(byte_span flags);

}  // namespace zentrel
