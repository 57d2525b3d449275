#pragma once
// The one positioned read of a disk, an image or a file. Short reads are
// continued and EINTR is retried, so fewer bytes than asked mean the end of
// the file or an error, and `error` tells which. It never moves the
// descriptor's offset, which an inherited descriptor shares with its giver.
#include <cstdint>

namespace base {

struct read_outcome {
    uint64_t bytes = 0;  // read before the end, an error, or the whole count
    int error = 0;       // errno of the failure that stopped it; 0 otherwise
};

read_outcome positioned_read(int fd, void* out, uint64_t count, uint64_t offset);

}  // namespace base
