// Every format check on hostile bytes, then a whole pass over them: no crash,
// no read outside the data, no hang, and every file found lies inside the
// data.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/engines/carver/carver.h"
#include "platform/engines/carver/data_window.h"
#include "platform/engines/carver/format_def.h"

namespace {

// Serves the fuzz input in place without a copy, so the bytes must outlive the reader.
class memory_reader final : public carver::byte_reader {
public:
    memory_reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    int64_t read(uint64_t off, void* buf, size_t len) const override {
        // Returning here for an offset at or past the end also keeps n_ - off below from wrapping.
        // With 10 bytes, a read of 8 at offset 6 gives 4.
        if (off >= n_) return 0;
        len = std::min<size_t>(len, n_ - off);
        std::memcpy(buf, d_ + off, len);
        return static_cast<int64_t>(len);
    }

private:
    const uint8_t* d_;
    size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_reader r(data, size);
    std::atomic<bool> stop{false};
    carver::data_window w(r, size, stop);
    for (const carver::format_def* f : carver::format_table()) {
        carver::found_file out;
        if (!f->check(w, 0, out)) continue;
        if (out.size == 0 || out.size > size) std::abort();
        // A negative carved_kind means kind is an index into this format's own kinds; otherwise
        // carved_kind is an index into the shared carved_kinds() table.
        if (out.carved_kind < 0 ? out.kind >= f->kinds.size()
                                : static_cast<size_t>(out.carved_kind) >= carver::carved_kinds().size())
            std::abort();
        uint64_t in_runs = 0;
        for (const carver::byte_run& run : out.runs) {
            // Both ends of a run are inclusive: a run from 0 to 511 counts as 512 bytes, and last
            // must stay below size.
            if (run.last < run.first || run.last >= size) std::abort();
            in_runs += run.last - run.first + 1;
        }
        // A file without runs passes on its size alone; with runs, their lengths must add up to
        // exactly that size.
        if (!out.runs.empty() && in_runs != out.size) std::abort();
    }
    carver::carve_progress progress;
    carver::carve_options opt;
    opt.threads = 1;
    opt.block_size = 64u << 10;
    carver::carve(
        r, 0, size, {},
        [&](const carver::carve_hit& h) {
            for (const carver::byte_run& run : h.runs)
                if (run.last < run.first || run.last >= size) std::abort();
        },
        progress, stop, opt);
    return 0;
}
