/*
 * Presents the scattered disk bytes of a raw-scan hit as one seekable file. vfile_set_runs turns
 * the hit's run list into extents that map logical offsets to disk offsets, and vfile_read walks
 * them from the shared position, sending each piece to the engine disk given to vfile_set_reader.
 * Size, position and extents are shared by all calls, so the handle passed to vfile_seek is
 * ignored. Opening or resetting empties them but keeps the reader, so runs are set after that.
 */
#include "main/disks/vfile_table.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Both bounds are inclusive: disk bytes 1000 to 1499 placed at logical 0 have logical_last 499 and
// length 500.
struct extent {
    uint64_t logical_first, logical_last, disk_first, disk_last, length;
};

// Written and read by the raw-scan thread only (the table is not reentrant).
uint64_t size_ = 0;
uint64_t position_ = 0;
uint64_t last_offset_ = 0;
std::vector<extent> extents_;

std::atomic<engine_disk*> reader{nullptr};

// Engine reads take 32-bit counts.
constexpr uint64_t max_piece = 0x40000000;

void clear_state() {
    size_ = 0;
    position_ = 0;
    last_offset_ = 0;
    extents_.clear();
}

const extent* extent_at(uint64_t logical) {
    for (const auto& e : extents_)
        if (e.logical_first <= logical && logical <= e.logical_last) return &e;
    return nullptr;
}

FILE* vfile_open(const char* path, const char* mode) {
    clear_state();
    return (path && mode) ? std::fopen(path, mode) : nullptr;
}

}  // namespace

const vfile_tbl_t* vfile_table() {
    static const vfile_tbl_t table{vfile_reset, vfile_open, vfile_write,  vfile_read,     vfile_seek, vfile_size,
                                   vfile_reset, vfile_tell, vfile_rewind, vfile_set_runs, vfile_eof};
    return &table;
}

void vfile_set_reader(engine_disk* disk) { reader.store(disk); }

uint64_t vfile_reset() {
    clear_state();
    return 0;
}

// The bytes are dropped and only counted: writing 3 elements of 100 moves both size and position
// by 300.
uint64_t vfile_write(const void*, uint64_t size, uint64_t count) {
    const uint64_t bytes = size * count;
    size_ += bytes;
    position_ += bytes;
    return count;
}

// Reads like fread: each piece stays inside one extent (consecutive disk
// bytes), nothing is read past the logical end, and the count says how many
// whole elements arrived.
uint64_t vfile_read(void* buffer, uint64_t size, uint64_t count) {
    engine_disk* disk = reader.load();
    if (!buffer || !disk || !disk->read || size == 0 || count == 0 || position_ >= size_) return 0;
    // Checked by division, because the product could wrap to a small number and pass for a short
    // read.
    if (count > std::numeric_limits<uint64_t>::max() / size) return 0;
    uint64_t wanted = size * count;
    if (wanted > size_ - position_) wanted = size_ - position_;
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < wanted) {
        const extent* e = extent_at(position_);
        if (!e) break;
        // With extents of 4096 bytes, 100 bytes wanted at position 4090 are read as 6 from the
        // first extent and 94 from the second.
        uint64_t piece = e->logical_last - position_ + 1;
        if (piece > wanted - done) piece = wanted - done;
        if (piece > max_piece) piece = max_piece;
        const uint64_t disk_offset = e->disk_first + (position_ - e->logical_first);
        last_offset_ = disk_offset;
        const int64_t got = disk->read(disk, out + done, static_cast<uint32_t>(piece), disk_offset);
        if (got <= 0) break;
        const uint64_t n = static_cast<uint64_t>(got) > piece ? piece : static_cast<uint64_t>(got);
        done += n;
        position_ += n;
        // A short piece ends the read, so bytes after a gap are never joined to those before it.
        if (n < piece) break;
    }
    // 25 bytes read with size 10 count as 2 elements, yet the position has moved by all 25.
    return done / size;
}

int64_t vfile_seek(void*, int64_t offset, int32_t origin) {
    switch (origin) {
    case 0:
        if (offset < 0 || static_cast<uint64_t>(offset) > size_) return -1;
        position_ = static_cast<uint64_t>(offset);
        return 0;
    case 1: {
        // A negative offset works by unsigned wrapping: from 100, -40 gives 60, while from 10, -20
        // gives a huge value that the size check rejects.
        const uint64_t next = position_ + static_cast<uint64_t>(offset);
        if (next > size_) return -1;
        position_ = next;
        return 0;
    }
    case 2: {
        if (offset > 0) return -1;
        // The minimum value has no positive counterpart, so negating it would overflow; its
        // magnitude is written out instead.
        const uint64_t back =
            offset == std::numeric_limits<int64_t>::min() ? uint64_t(1) << 63 : static_cast<uint64_t>(-offset);
        if (back > size_) return -1;
        position_ = size_ - back;
        return 0;
    }
    default: return -1;
    }
}

uint64_t vfile_size() { return size_; }
uint64_t vfile_tell() { return position_; }

uint64_t vfile_rewind() {
    clear_state();
    return 0;
}

uint64_t vfile_set_runs(const engine_raw_hit* hit) {
    extents_.clear();
    if (!hit || !hit->runs) return size_;
    const engine_run* head = hit->runs;
    if (head->next == head || head->next == nullptr) {
        // A bare head: its own bounds are the one extent; the size stays.
        if (head->last >= head->first)
            extents_.push_back({0, head->last - head->first, head->first, head->last, head->last - head->first + 1});
        return size_;
    }
    uint64_t logical = 0;
    std::size_t guard = 0;
    // The list is circular through its head; a broken one is cut off.
    for (const engine_run* r = head->next; r && r != head && guard < (1u << 20); r = r->next, ++guard) {
        // Skipped runs take no logical space: runs 1000-1499 and 3000-3099 around an unused one
        // become logical 0-499 and 500-599.
        if (!r->used || r->last < r->first) continue;
        const uint64_t length = r->last - r->first + 1;
        extents_.push_back({logical, logical + length - 1, r->first, r->last, length});
        logical += length;
    }
    size_ = logical;
    return size_;
}

uint64_t vfile_eof() { return position_ >= size_ ? 1 : 0; }
