// Fuzzes partition-table reading (libblkid, MBR with extended chains, GPT)
// and the boot-sector probes it makes at each partition, over a memfd image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz_parts", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // The image is the input followed by zeros up to 64 MiB (sparse), so
    // partitions may point past the input.
    if (write(fd, data, size) == ssize_t(size) && ftruncate(fd, off_t(64) << 20) == 0) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        for (const auto& p : os::read_partitions(path, 0)) {
            volatile uint64_t end = p.start + p.length;
            (void)end;
        }
    }
    close(fd);
    return 0;
}
