#include "main/recovery/recovery_read_ahead.h"

#include <algorithm>

#include "main/disks/engine_pairs.h"
#include "main/recovery/recovery_writers.h"
#include "main/scan/engine_reads.h"
#include "main/scan/found_sources.h"
#include "main/store/catalogues.h"

namespace {

// The record's bytes as the file-system writer would read them; nothing for
// records it reads otherwise (raw hits, live files, named streams, empty or
// large ones) or whose partition is gone.
std::optional<std::string> read_record(uint32_t handle) {
    file_node r;
    if (handle == 0 || !file_node_from_blob(handle, r)) return std::nullopt;
    if ((r.from != 1 && r.from != 2) || r.size == 0 || r.size > record_read_ahead::largest || names_ntfs_stream(r.name))
        return std::nullopt;
    auto p = found_part(viewer_pair(), r.disk, r.part);
    if (!p || !p->part) return std::nullopt;
    const int32_t kind = p->part->kind;
    if (!reads_by_entry(kind) && kind != ENGINE_KIND_NTFS) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(r.size), '\0');
    uint64_t unreadable = 0;
    const uint64_t n = reads_by_entry(kind)
                           ? read_fs_file(viewer_pair(), r.disk, r.part, static_cast<uint32_t>(r.inode), r.size,
                                          bytes.data(), &unreadable)
                           : read_ntfs_file(viewer_pair(), r.disk, r.part, r.inode, r.size, bytes.data(), &unreadable);
    // Zeros for unreadable sectors would pass for the file's bytes: the
    // writer reads such a record itself and reports what it lost.
    if (unreadable != 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(n, r.size)));
    return bytes;
}

}  // namespace

record_read_ahead::record_read_ahead(std::vector<uint32_t> handles)
    : handles_(std::move(handles)), thread_([this] { run(); }) {}

record_read_ahead::~record_read_ahead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

void record_read_ahead::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        room_.wait(lock, [&] { return stop_ || std::max(next_, taken_) < std::min(handles_.size(), taken_ + depth); });
        waiting_ = false;
        if (stop_) return;
        // Records the run reached first are its own to read.
        const std::size_t index = std::max(next_, taken_);
        next_ = index + 1;
        reading_ = index;
        lock.unlock();
        std::optional<std::string> bytes;
        try {
            bytes = read_record(handles_[index]);
        } catch (...) {
            // The run reads that record itself and reports what fails.
        }
        lock.lock();
        reading_.reset();
        if (bytes && index >= taken_) ready_.emplace(index, std::move(*bytes));
        read_.notify_all();
    }
}

std::optional<std::string> record_read_ahead::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    taken_ = std::max(taken_, index + 1);
    // A waiting thread is woken once half the window is free, not for
    // every record, or the run would pay for a wake-up per file.
    if (waiting_ && std::max(next_, taken_) + depth / 2 <= taken_ + depth) {
        waiting_ = false;
        room_.notify_one();
    }
    read_.wait(lock, [&] { return reading_ != index; });
    ready_.erase(ready_.begin(), ready_.lower_bound(index));
    const auto at = ready_.find(index);
    if (at == ready_.end()) return std::nullopt;
    std::string bytes = std::move(at->second);
    ready_.erase(at);
    return bytes;
}
