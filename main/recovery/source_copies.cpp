/*
 * Feeds an open output descriptor through a file_sink_ctx, which carries the size limit, the byte
 * counts and the first write error. The two copy functions build that context themselves, loop
 * over blocks and turn it into a copy_outcome. The three read functions fill a context the caller
 * owns and return nothing, so the caller learns the result from its counters. They open the
 * partition through the pair first, because the reader or volume they check for is taken from its
 * context afterwards.
 */
#include "main/recovery/source_copies.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "main/scan/engine_reads.h"

namespace {

// 512 KiB, so a piece always fits the 32-bit count the sink takes.
constexpr uint64_t copy_block = 0x80000;

file_sink_ctx sink_into(int fd, uint64_t length, const std::string& name, const recovery_callback& events) {
    file_sink_ctx sink;
    sink.fd = fd;
    sink.total = length;
    sink.events = events;
    sink.name = name;
    return sink;
}

}  // namespace

copy_outcome copy_raw_to_file(const part_t& part, uint64_t offset, const std::vector<byte_stretch>& stretches,
                              uint64_t length, int fd, const std::string& name, const recovery_callback& events) {
    if (!part.disk || !part.disk->read || length == 0) return {};
    file_sink_ctx sink = sink_into(fd, length, name, events);
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min(length, copy_block)));
    uint64_t read = 0;
    uint64_t unreadable = 0;
    // Advances by what the disk gave, not by what was asked: read_hit stops at the end of a
    // stretch, and the next turn goes on in the one after it.
    while (read < length && !sink.error) {
        const uint64_t piece = std::min(copy_block, length - read);
        uint64_t bad = 0;
        const int64_t got = read_hit(part, offset, stretches, read, block.data(), piece, &bad);
        if (got <= 0) break;
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(got), piece);
        read += n;
        unreadable += std::min(bad, n);
        rec_file_sink(block.data(), 1, static_cast<uint32_t>(n), &sink, nullptr);
    }
    // The disk zero-filled its bad sectors itself: the sink saw them as data.
    copy_outcome got = outcome_of(sink);
    got.unreadable = unreadable;
    return got;
}

copy_outcome copy_live_file(int in, uint64_t length, int fd, const std::string& name, const recovery_callback& events) {
    file_sink_ctx sink = sink_into(fd, length, name, events);
    std::vector<char> block(static_cast<std::size_t>(std::min(copy_block, length ? length : 1)));
    int read_error = 0;
    while (sink.written < length && !sink.error) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), length - sink.written));
        const ssize_t n = ::read(in, block.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_error = errno;
        // End of file leaves read_error at 0, so a file that shrank shows only as fewer bytes
        // written than length.
        if (n <= 0) break;
        rec_file_sink(block.data(), 1, static_cast<uint32_t>(n), &sink, nullptr);
    }
    copy_outcome got = outcome_of(sink);
    got.read_error = read_error;
    return got;
}

void read_fs_file_to(disk_engine& pair, part_t& part, uint32_t entry_id, uint64_t length, file_sink_ctx& sink) {
    pair.open(part);
    // Without a reader the sink stays untouched, and its zero written count is the only sign.
    if (!part.context.read_file) return;
    engine_entry entry{};
    entry.id = entry_id;
    entry.size = length;
    part.context.read_file(part.disk, part.part, &part.context, &entry, file_sink, &sink, nullptr);
}

void read_ntfs_file_to(disk_engine& pair, part_t& part, uint64_t file_ref, file_sink_ctx& sink) {
    pair.open(part);
    if (!pair.td().read_by_ref || !part.context.volume) return;
    // The current volume belongs to the whole pair, so setting it and reading must happen under
    // one lock; otherwise another read by reference could switch volumes in between.
    std::lock_guard<std::mutex> lock(pair.read_mutex);
    pair.current_volume = part.context.volume;
    pair.td().read_by_ref(part.context.volume->word2, file_ref & reference_mask, rec_file_sink, sink.total, &sink);
}

void read_ntfs_named_to(disk_engine& pair, part_t& part, uint32_t record, const std::u16string& name,
                        file_sink_ctx& sink) {
    pair.open(part);
    if (!part.context.read_file) return;
    std::u16string text = name;  // the entry's name must be writable text
    engine_entry entry{};
    entry.name = text.data();
    entry.id = record;
    entry.size = sink.total;
    part.context.read_file(part.disk, part.part, &part.context, &entry, file_sink, &sink, nullptr);
}
