// A boot sector followed by an MFT record, as read from a hostile volume:
// the geometry and the record are checked before any size is used.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "journal/core/volume_reader.h"

using namespace zentrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const byte_span input(data, size);

    // The record alone, in the geometry of a common volume.
    const boot_geometry common{512, 4096, 0, 1024};
    std::vector<uint8_t> record(input.begin(),
                                input.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(size, 1024)));
    record.resize(1024);
    journal_location location;
    if (apply_mft_fixup(record, common.bytes_per_sector))
        find_logfile_runs(record, common, uint64_t{1} << 40, location);
    find_logfile_runs(input, common, size, location);

    // The input as a whole volume.
    boot_geometry geometry;
    read_boot_sector(input, uint64_t{1} << 40, geometry);
    const int fd = memfd_create("volume", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        const volume vol{fd, 0, size};
        locate_logfile(vol, location);
    }
    close(fd);
    return 0;
}
