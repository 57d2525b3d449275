#include "main/catalogue/recovery/recovery_session.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

dev_t device_of(int fd, dev_t otherwise) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? st.st_dev : otherwise;
}

}  // namespace

recovery_session::folder recovery_session::open_folder(const output_plan& plan) {
    const bool reused = plan.root == root_ && root_fd_.get() >= 0;
    folder got = walk_to(plan);
    if (got.error == ENOENT && reused) {
        // A folder kept open went away since: walk from the user's folder afresh.
        forget_folders();
        got = walk_to(plan);
    }
    return got;
}

recovery_session::folder recovery_session::walk_to(const output_plan& plan) {
    if (plan.root != root_ || root_fd_.get() < 0) {
        forget_folders();
        opened_folder top = open_user_folder(plan.root);
        if (top.error) return {-1, top.error};
        root_fd_ = std::move(top.fd);
        root_ = plan.root;
        root_device_ = device_of(root_fd_.get(), dev_t{});
    }
    // Folders shared with the last plan stay open; the rest are walked.
    std::size_t kept = 0;
    while (kept < levels_.size() && kept < plan.folders.size() && levels_[kept].asked == plan.folders[kept]) ++kept;
    levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(kept), levels_.end());
    for (std::size_t i = kept; i < plan.folders.size(); ++i) {
        const int parent = i == 0 ? root_fd_.get() : levels_[i - 1].fd.get();
        const dev_t parent_device = i == 0 ? root_device_ : levels_[i - 1].device;
        opened_folder below = open_folder_below(parent, plan.folders[i]);
        if (below.error) return {-1, below.error};
        level l;
        l.asked = plan.folders[i];
        l.device = device_of(below.fd.get(), parent_device);
        l.fd = std::move(below.fd);
        levels_.push_back(std::move(l));
    }
    return {levels_.empty() ? root_fd_.get() : levels_.back().fd.get(), 0};
}

void recovery_session::forget_folders() {
    levels_.clear();
    root_fd_ = unique_fd();
    root_.clear();
}

bool recovery_session::has_room(uint64_t size) {
    const int fd = levels_.empty() ? root_fd_.get() : levels_.back().fd.get();
    if (fd < 0) return has_room_for(0, size);
    room& r = rooms_[levels_.empty() ? root_device_ : levels_.back().device];
    if (r.known && r.spent < requery_bytes) {
        const uint64_t left = r.free_bytes > r.spent ? r.free_bytes - r.spent : 0;
        // Far from the limit the estimate decides; near it the volume does.
        if (left > size && has_room_for(left - size, requery_bytes)) return true;
    }
    r.free_bytes = folder_free_bytes(fd);
    r.spent = 0;
    r.known = true;
    return has_room_for(r.free_bytes, size);
}

void recovery_session::spent(uint64_t size) {
    if (levels_.empty() && root_fd_.get() < 0) return;
    room& r = rooms_[levels_.empty() ? root_device_ : levels_.back().device];
    // Whole allocation units, and one more for the folder entry and the
    // file's own record: the estimate must not fall below what was used.
    const uint64_t units = size / r.unit + (size % r.unit ? 1 : 0) + 1;
    r.spent += units * r.unit;
}

bool recovery_session::on_scanned_source(const std::string& root) {
    std::vector<std::shared_ptr<const part_t>> now = found_sources();
    if (!scanned_known_ || now != scanned_) {
        // A write there could land on the clusters of files still to be recovered.
        on_scanned_ = false;
        for (const auto& source : now)
            if (output_on_partition(root, *source)) on_scanned_ = true;
        scanned_ = std::move(now);
        scanned_known_ = true;
    }
    return on_scanned_;
}

bool recovery_session::output_on_source(const std::string& root, const part_t& part) {
    if (root != verdict_root_) {
        verdict_root_ = root;
        verdicts_.clear();
        scanned_known_ = false;
        root_device_known_ = false;
    }
    source_identity id;
    bool on = false;
    bool cached = false;
    if (identity_of(part, id)) {
        for (const verdict& v : verdicts_)
            if (v.source == id) {
                on = v.on;
                cached = true;
            }
    }
    if (!cached) {
        on = output_on_partition(root, part);
        // Without an identity the partition cannot be told again: ask each time.
        if (identity_of(part, id)) verdicts_.push_back({id, on});
    }
    return on || on_scanned_source(root);
}

bool recovery_session::output_on_live_source(const std::string& root, dev_t device) {
    if (root != verdict_root_) {
        verdict_root_ = root;
        verdicts_.clear();
        scanned_known_ = false;
        root_device_known_ = false;
    }
    if (!root_device_known_) {
        root_device_known_ = folder_device(root, root_output_device_);
        if (!root_device_known_) return on_scanned_source(root);
    }
    return root_output_device_ == device || on_scanned_source(root);
}
