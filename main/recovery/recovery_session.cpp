#include "main/recovery/recovery_session.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

dev_t device_of(int fd, dev_t otherwise) {
    struct stat st {};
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
    last_fd_ = -1;
    if (plan.root != root_ || root_fd_.get() < 0) {
        forget_folders();
        opened_folder top = open_user_folder(plan.root);
        if (top.error) return {-1, top.error};
        root_fd_ = std::move(top.fd);
        root_ = plan.root;
        root_device_ = device_of(root_fd_.get(), dev_t{});
    }
    // Bounded by closing them all: a run rarely spreads over so many folders.
    if (levels_.size() + plan.folders.size() > kept_folders) levels_.clear();
    int parent = root_fd_.get();
    dev_t parent_device = root_device_;
    std::string key;
    for (const std::string& name : plan.folders) {
        key += name;
        auto at = levels_.find(key);
        if (at == levels_.end()) {
            opened_folder below = open_folder_below(parent, name);
            if (below.error) return {-1, below.error};
            level l;
            l.device = device_of(below.fd.get(), parent_device);
            l.fd = std::move(below.fd);
            at = levels_.emplace(key, std::move(l)).first;
        }
        parent = at->second.fd.get();
        parent_device = at->second.device;
        key += '\0';
    }
    last_fd_ = parent;
    last_device_ = parent_device;
    return {parent, 0};
}

void recovery_session::forget_folders() {
    levels_.clear();
    root_fd_ = unique_fd();
    root_.clear();
    last_fd_ = -1;
}

bool recovery_session::has_room(uint64_t size) {
    if (last_fd_ < 0) return has_room_for(0, size);
    room& r = rooms_[last_device_];
    if (r.known && r.spent < requery_bytes) {
        const uint64_t left = r.free_bytes > r.spent ? r.free_bytes - r.spent : 0;
        // Far from the limit the estimate decides; near it the volume does.
        if (left > size && has_room_for(left - size, requery_bytes)) return true;
    }
    r.free_bytes = folder_free_bytes(last_fd_);
    r.spent = 0;
    r.known = true;
    return has_room_for(r.free_bytes, size);
}

void recovery_session::spent(uint64_t size) {
    if (last_fd_ < 0) return;
    room& r = rooms_[last_device_];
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
