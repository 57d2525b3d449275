// Export of an engine library: "_bbb9e65a" returns td_func_tbl_t by value.
#include <string>

#include "platform/engines/engine_disks.h"
#include "platform/engines/engine_tables.h"

extern "C" __attribute__((visibility("default"))) td_func_tbl_t _bbb9e65a(int32_t) { return engines::td_table(); }

extern "C" __attribute__((visibility("default"))) void restomel_engine_add_image(const char* path) {
    try {
        if (path && *path) engines::add_image(path);
    } catch (...) {
    }
}

extern "C" __attribute__((visibility("default"))) engine_disk* restomel_engine_open_disk(const char* path) {
    try {
        return path && *path ? engines::open_disk(path) : nullptr;
    } catch (...) {
        return nullptr;
    }
}
