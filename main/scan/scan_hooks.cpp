/*
 * Holds one process-wide hook table, swapped whole under a lock and read by reference; totals fall
 * back to zeros while no hook supplies them.
 */
#include "main/scan/scan_hooks.h"

#include <memory>
#include <mutex>
#include <vector>

#include "main/scan/folder_walker.h"

namespace {
std::mutex hooks_mutex;  // guards current
std::shared_ptr<const scan_hooks> current = std::make_shared<scan_hooks>();
}  // namespace

void install_scan_hooks(scan_hooks hooks) {
    auto next = std::make_shared<const scan_hooks>(std::move(hooks));
    std::lock_guard<std::mutex> lock(hooks_mutex);
    // Earlier tables stay alive: a scan thread may still hold a reference.
    static std::vector<std::shared_ptr<const scan_hooks>> kept;
    kept.push_back(current);
    current = std::move(next);
}

// The reference stays valid after the lock is released, but a caller that keeps it goes on seeing
// the old table after a later install.
const scan_hooks& installed_scan_hooks() {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    return *current;
}

scan_totals read_scan_totals() {
    const scan_hooks& h = installed_scan_hooks();
    return h.totals ? h.totals() : scan_totals{};
}
