#pragma once
// The deep-scan carver: one sequential pass over a byte range of a disk,
// finding files by their content. Each format finds its file's true end and
// rejects junk; the loop itself knows no format by name.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace carver {

// Reads bytes of the scanned disk or image. Implementations must be safe to
// call from several threads at once and must never write.
class byte_reader {
public:
    virtual ~byte_reader() = default;
    // Bytes read (fewer at the end of the data), negative on failure.
    virtual int64_t read(uint64_t offset, void* buffer, size_t length) const = 0;
    // True once the source stopped answering altogether (a vanished disk):
    // the pass then ends rather than read the rest as zeros.
    virtual bool lost() const { return false; }
};

// One carved kind: `name` is what "--filetype=" selects it by; `ext` is the
// extension recovered files get; `category` is the catalogue row (1-8) that
// the extension files into.
struct kind_info {
    const char* name;
    const char* ext;
    int category;
};

// Every kind carved, in a fixed order; a kind's index in this list is its id.
std::span<const kind_info> carved_kinds();
// Index of the kind named exactly `name`, or -1.
int kind_index(std::string_view name);

struct byte_run {
    uint64_t first;  // first byte, disk offset
    uint64_t last;   // last byte, inclusive
};

struct carve_hit {
    int kind = -1;  // index into carved_kinds()
    std::string kind_name;
    std::string ext;
    int category = 8;
    uint64_t offset = 0;  // first byte on the disk
    uint64_t size = 0;
    // Where the bytes lie, in order: one run for contiguous files; several
    // for data resident in a file-system record, whose bytes replaced by the
    // record's fixups are read from where the record keeps them.
    std::vector<byte_run> runs;
    std::string title;  // empty when the format gives none
};

// Written by carve(), read by anyone; all fields atomic.
struct carve_progress {
    std::atomic<uint64_t> total{0};    // bytes to scan
    std::atomic<uint64_t> scanned{0};  // bytes scanned so far
    std::atomic<uint64_t> hits{0};     // files found so far
};

struct carve_options {
    unsigned threads = 0;          // 0: the machine's cores, at most 8
    size_t block_size = 8u << 20;  // one sequential read
    uint32_t alignment = 512;      // files start on this grid (sectors)
};

enum class carve_end { done, stopped, read_failed };

using hit_callback = std::function<void(const carve_hit&)>;

// Scans [start, start + length) once. `enabled` has one flag per carved kind
// (an empty vector enables all). Hits arrive in offset order on the calling
// thread, never overlapping: bytes inside a file already found start no other
// file, except that a file found inside one whose end is only claimed cuts
// it there, and so does a file with proven structure inside one far longer
// than its kind usually is. Nothing starts inside a file-system record.
// `stop` is honoured within a second. A pass whose source is lost ends with
// read_failed after the hits of what it read.
carve_end carve(const byte_reader& reader, uint64_t start, uint64_t length, const std::vector<bool>& enabled,
                const hit_callback& on_hit, carve_progress& progress, const std::atomic<bool>& stop,
                const carve_options& options = {});

// The same pass over several byte runs of the disk (a file system's free
// space), each carved on its own: no file found in one reaches into another,
// and no check reads past the end of its run. Runs may come in any order and
// may touch; touching runs are carved as one. progress.total is the sum of
// their lengths. Hits arrive in offset order as above.
carve_end carve(const byte_reader& reader, std::vector<byte_run> runs, const std::vector<bool>& enabled,
                const hit_callback& on_hit, carve_progress& progress, const std::atomic<bool>& stop,
                const carve_options& options = {});

}  // namespace carver
