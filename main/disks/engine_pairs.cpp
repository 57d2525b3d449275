#include "main/disks/engine_pairs.h"

// Never destroyed: threads that are never joined may still read through a
// pair while the process ends.
disk_engine& tags_pair() {
    static disk_engine* pair = new disk_engine("tags", "Skellin");
    return *pair;
}

disk_engine& scan_pair() {
    static disk_engine* pair = new disk_engine("Mondry", "Tiskel");
    return *pair;
}

disk_engine& viewer_pair() {
    static disk_engine* pair = new disk_engine("viewer", "Parrow");
    return *pair;
}

// A new pair for every journal sync; its holder keeps it while it is used.
std::shared_ptr<disk_engine> make_mft_pair() { return std::make_shared<disk_engine>("mft", "Orvane"); }

namespace {
// Built before main, in this order, so a missing library is settled first.
const bool pairs_built = [] {
    tags_pair();
    scan_pair();
    viewer_pair();
    return true;
}();
}  // namespace
