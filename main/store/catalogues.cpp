#include "main/store/catalogues.h"

#include <algorithm>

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

void settle_catalogues(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + limit;
    main_catalogue().run_refresh_pass(limit);
    const auto left = duration_cast<milliseconds>(until - steady_clock::now());
    sub_catalogue().run_refresh_pass(std::max(left, milliseconds(0)));
}

uint32_t file_node_to_blob(file_node& record) { return instance().blobs.store(record); }

bool file_node_from_blob(uint32_t handle, file_node& record) { return instance().blobs.load(handle, record); }
