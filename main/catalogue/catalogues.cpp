#include "main/catalogue/catalogues.h"

namespace {

struct catalogues {
    blob_arena blobs;
    file_tree main{"main", blobs};
    file_tree sub{"sub", blobs};
};

catalogues& instance() {
    // Destroyed after everything built later; the trees join their workers
    // before the arena goes.
    static catalogues c;
    return c;
}

// Built at start-up, so both workers run from then on.
[[maybe_unused]] const bool built_at_start = (instance(), true);

}  // namespace

file_tree& main_catalogue() { return instance().main; }
file_tree& sub_catalogue() { return instance().sub; }

uint32_t file_node_to_blob(file_node& record) { return instance().blobs.store(record); }

bool file_node_from_blob(uint32_t handle, file_node& record) { return instance().blobs.load(handle, record); }
