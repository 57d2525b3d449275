#pragma once
// The two tables of one engine library pair, filled from this source tree.
#include "platform/engines/engine_api.h"

namespace engines {

td_func_tbl_t td_table();
helper_func_tbl_t helper_table();

}  // namespace engines
