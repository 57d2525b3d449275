/*
 * Reads a found file's bytes into memory the caller provides, either raw from the disk or through
 * the engines by entry or file reference. The three readers that look up their partition return
 * the bytes obtained, 0 when the partition or destination is missing, and add unreadable bytes to
 * the caller's counter instead of setting it. Their destination must have room for length bytes.
 * read_hit is the single raw step under read_raw and copy_raw_to_file, both of which call it until
 * it gives nothing.
 */
#include "main/scan/engine_reads.h"

#include <cstring>
#include <vector>

#include "main/scan/found_sources.h"

namespace {

constexpr uint64_t raw_block = 0x80000;

}  // namespace

int64_t read_hit(const part_t& part, uint64_t offset, const std::vector<byte_stretch>& stretches, uint64_t pos,
                 unsigned char* buffer, uint64_t n, uint64_t* unreadable) {
    uint64_t at = offset + pos;
    if (!stretches.empty()) {
        const byte_stretch* in = nullptr;
        // Finds the stretch that holds pos, turning pos into an offset within it. With 100 bytes
        // at 5000 and 200 at 9000, pos 130 reads from 9030 and gets at most 170 bytes.
        for (const auto& s : stretches) {
            if (pos < s.length) {
                in = &s;
                break;
            }
            pos -= s.length;
        }
        // Past the last stretch; callers take 0 as the end of the hit.
        if (!in) return 0;
        at = in->first + pos;
        n = std::min(n, in->length - pos);
    }
    if (part.disk->read_all) return part.disk->read_all(part.disk, buffer, static_cast<uint32_t>(n), at, unreadable);
    // The plain read has no way to tell of unreadable bytes, so callers set their count to 0
    // beforehand.
    return part.disk->read(part.disk, buffer, static_cast<uint32_t>(n), at);
}

uint64_t read_raw(disk_engine& pair, int disk_index, int part_index, uint64_t offset, uint64_t length, void* dest,
                  uint64_t* unreadable) {
    auto part = found_part(pair, disk_index, part_index);
    if (!part || !part->disk || !part->disk->read || !dest) return 0;
    const std::vector<byte_stretch> stretches = hit_stretches(disk_index, part_index, offset);
    auto* out = static_cast<unsigned char*>(dest);
    uint64_t copied = 0;
    while (copied < length) {
        const uint64_t piece = std::min(raw_block, length - copied);
        uint64_t bad = 0;
        const int64_t got = read_hit(*part, offset, stretches, copied, out + copied, piece, &bad);
        // Ends with what was copied so far and leaves the rest of dest as it was, unlike
        // read_ntfs_file, which zero-fills it.
        if (got <= 0) break;
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(got), piece);
        copied += n;
        if (unreadable) *unreadable += std::min(bad, n);
    }
    return copied;
}

uint64_t read_fs_file(disk_engine& pair, int disk_index, int part_index, uint32_t entry_id, uint64_t length, void* dest,
                      uint64_t* unreadable) {
    auto part = found_part(pair, disk_index, part_index);
    if (!part || !dest) return 0;
    pair.open(*part);
    if (!part->context.read_file) return 0;
    engine_entry entry{};
    entry.id = entry_id;
    entry.size = length;
    std::string buffer;
    uint64_t bad = 0;
    part->context.read_file(part->disk, part->part, &part->context, &entry, stream_sink, &bad, &buffer);
    // stream_sink has no limit, so the engine may deliver more than length; only what fits dest is
    // copied and counted.
    const uint64_t n = std::min<uint64_t>(buffer.size(), length);
    if (unreadable) *unreadable += std::min(bad, n);
    std::memcpy(dest, buffer.data(), n);
    return n;
}

uint64_t read_ntfs_file(disk_engine& pair, int disk_index, int part_index, uint64_t file_ref, uint64_t length,
                        void* dest, uint64_t* unreadable) {
    auto part = found_part(pair, disk_index, part_index);
    if (!part || !dest) return 0;
    pair.open(*part);
    std::string buffer;
    // The sink's limit is 32 bits wide: a length of exactly 4 GiB would turn into 0. Longer files
    // are not read, and dest is only zeroed.
    if (pair.td().read_by_ref && part->context.volume && length <= UINT32_MAX) {
        mem_sink_ctx ctx{0, &buffer, static_cast<uint32_t>(length)};
        std::lock_guard<std::mutex> lock(pair.read_mutex);
        pair.current_volume = part->context.volume;
        pair.td().read_by_ref(part->context.volume->word2, file_ref & reference_mask, mem_sink, length, &ctx);
        if (unreadable) *unreadable += ctx.unreadable;
    }
    const uint64_t n = std::min<uint64_t>(buffer.size(), length);
    std::memcpy(dest, buffer.data(), n);
    // The zeros are not part of the returned count, so a short read can still be told.
    if (n < length) std::memset(static_cast<unsigned char*>(dest) + n, 0, length - n);
    return n;
}

bool names_ntfs_stream(std::u16string_view name) { return name.find(u':') != std::u16string_view::npos; }
