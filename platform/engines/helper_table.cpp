// helper_func_tbl_t: partitions of a disk; the deep-scan slots.
// Until the carver is plugged in here, the raw scan ends at once with no hits
// and the kinds list is empty.
#include <atomic>

#include "platform/engines/engine_disks.h"
#include "platform/engines/engine_tables.h"

namespace engines {
namespace {

// Set by the program's threads, read by the raw scan: atomics.
std::atomic<const vfile_tbl_t*> vfile{nullptr};
std::atomic<engine_raw_cb> raw_cb{nullptr};
std::atomic<engine_aux_cb> raw_aux{nullptr};
std::atomic<bool> raw_stop_requested{false};
std::atomic<engine_disk*> raw_disk{nullptr};
std::atomic<engine_part*> raw_part{nullptr};
engine_kind_entry no_kinds[1] = {{nullptr, 0}};

engine_list_node* slot3_parts(engine_disk* disk) try { return list_parts(disk); } catch (...) {
    return nullptr;
}
int32_t slot5_init() { return 0; }
int32_t slot6_target(engine_disk* disk, engine_part* part) {
    raw_disk = disk;
    raw_part = part;
    return disk && part ? 0 : -1;
}
void slot8_cb(engine_raw_cb cb, engine_aux_cb aux) {
    raw_cb = cb;
    raw_aux = aux;
}
void slot9_stop() { raw_stop_requested = true; }
void slot11_vfile(const vfile_tbl_t* t) { vfile = t; }
uint64_t slot12_total() { return 0; }
uint64_t slot13_done() { return 0; }
int32_t slot14_step() { return 0; }
int32_t slot15_scan() {
    raw_stop_requested = false;
    return 0;
}
engine_kind_entry* slot19_kinds() { return no_kinds; }

}  // namespace

helper_func_tbl_t helper_table() {
    helper_func_tbl_t t{};
    t.list_parts = &slot3_parts;
    t.init = &slot5_init;
    t.raw_target = &slot6_target;
    t.set_raw_callback = &slot8_cb;
    t.raw_stop = &slot9_stop;
    t.set_raw_callback2 = &slot8_cb;
    t.set_vfile = &slot11_vfile;
    t.raw_total = &slot12_total;
    t.raw_done = &slot13_done;
    t.raw_step = &slot14_step;
    t.raw_scan = &slot15_scan;
    t.kinds = &slot19_kinds;
    return t;
}

}  // namespace engines
