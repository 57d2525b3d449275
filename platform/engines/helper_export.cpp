// Export of a helper library: "_c8bbfa2a" returns helper_func_tbl_t by value.
#include "platform/engines/engine_tables.h"

extern "C" __attribute__((visibility("default"))) helper_func_tbl_t _c8bbfa2a(int32_t) {
    return engines::helper_table();
}
