#pragma once
// A found-file record as the pages see it: a script map. Script values are
// made only here in the shell; the catalogue below knows nothing of them.
#include "main/store/file_node.h"
#include "platform/kit/value.h"

// Fills map with the record's keys in the pages' order. The 64-bit fields go
// as decimal text so the scripts lose no precision; aux_text never leaves.
void file_node_to_value(const file_node& record, kit::value& map);
