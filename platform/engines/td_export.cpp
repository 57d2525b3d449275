// Export of an engine library: "_bbb9e65a" returns td_func_tbl_t by value.
#include <string>

#include "platform/engines/engine_disks.h"
#include "platform/engines/engine_tables.h"
#include "platform/engines/fs_volume.h"

// Gives a host program the engine through C linkage: one call returns the function table, the
// others add or open images and answer NTFS questions. A volume comes in as an untyped pointer and
// is cast only after is_live_volume accepts it. Exceptions inside the restomel functions end
// there, as null, -1 or silence.
extern "C" __attribute__((visibility("default"))) td_func_tbl_t _bbb9e65a(int32_t) { return engines::td_table(); }

// The caller gets no sign of failure: a null or empty path or an exception returns just as success
// does.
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

extern "C" __attribute__((visibility("default"))) int32_t restomel_engine_ntfs_record(void* volume, uint64_t record,
                                                                                      engine_ntfs_record* out) {
    try {
        if (!volume || !out || !engines::is_live_volume(volume)) return -1;
        engines::ntfs_record_facts facts;
        // Filled in a local first, so a -1 leaves *out untouched.
        if (!static_cast<engines::fs_volume*>(volume)->record_facts(record, facts)) return -1;
        out->in_use = facts.in_use;
        out->sequence = facts.seq;
        out->folder = facts.dir;
        out->size = facts.size;
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) int32_t restomel_engine_ntfs_live_name(void* volume, uint64_t folder,
                                                                                         const char16_t* name) {
    try {
        if (!volume || !name || !engines::is_live_volume(volume)) return -1;
        // name must be zero-terminated: its full length is measured before the cut, so of 5000
        // units 4096 are passed on.
        std::u16string_view text(name);
        return static_cast<engines::fs_volume*>(volume)->holds_live_name(folder, text.substr(0, 4096));
    } catch (...) {
        return -1;
    }
}
