#pragma once
// What one carved format registers: its kinds, the bytes that announce it,
// and the structure check that confirms a candidate and finds its end.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engines/carver/carver.h"
#include "platform/engines/carver/data_window.h"

namespace carver {

// `bytes` found `at` bytes after the file's first byte.
struct signature {
    uint32_t at;
    std::string_view bytes;
};

// A confirmed file: its size and which of the format's kinds it is.
struct found_file {
    uint64_t size = 0;
    unsigned kind = 0;  // index into the format's own kinds
    std::string title;
    // The end is only a size from the header, with raw content behind it
    // that nothing verifies: a verified file found inside ends this one there.
    bool weak_end = false;
    // A file found inside another structure (data resident in a file-system
    // record): its id in carved_kinds() instead of `kind`, and where its
    // bytes lie on the disk, in order, instead of [start, start + size).
    int carved_kind = -1;
    std::vector<byte_run> runs;
};

// The last file a format's check proved in a window: a start inside it lies
// in that file's own bytes, where the scan keeps no other file, so the check
// there is skipped (kept in data_window::memo, one per format).
struct proven_body {
    uint64_t start = 0, end = 0;
    bool holds(uint64_t at) const { return at > start && at < end; }
};

// Confirms the file starting at `start` (a signature matched there) and fills
// `out`. Must stay inside w.limit() and stop early when w.stopped().
using check_fn = bool (*)(data_window& w, uint64_t start, found_file& out);

// Bytes from `start` held by a file-system structure whose signature matched
// there (0: none): no file starts inside them, whether or not the check
// finds a file in them.
using claim_fn = uint64_t (*)(data_window& w, uint64_t start);

struct format_def {
    const char* name;
    std::span<const kind_info> kinds;
    std::span<const signature> signatures;
    check_fn check;
    // Formats without magic bytes (plain text) are asked at every aligned
    // offset; their check must reject cheaply.
    bool probe_everywhere = false;
    // Sizes its files rarely reach: a longer hit is more likely two files
    // joined by a wrong end than one, so files that start inside it with
    // proven structure cut it there (0: no such size).
    uint64_t usual_max = 0;
    claim_fn claim = nullptr;
};

// The one table of carved formats, in the order they are tried at an offset:
// specific formats before generic ones.
std::span<const format_def* const> format_table();

}  // namespace carver
