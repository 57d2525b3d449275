// Started by a test as a worker would be: opens a disk through the table
// (its inherited descriptors included) and writes what it read to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/os/disk_access.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* out = std::fopen(argv[2], "w");
    if (!out) return 2;
    int fd = os::open_disk_read_only(argv[1]);
    if (fd < 0) {
        std::fprintf(out, "failed %s\n", std::strerror(errno));
        return 1;
    }
    unsigned char buf[512];
    if (pread(fd, buf, sizeof buf, 0) != ssize_t(sizeof buf)) {
        std::fprintf(out, "short read\n");
        return 1;
    }
    std::fprintf(out, "%s ", (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? "read_only" : "writable");
    for (unsigned char c : buf) std::fprintf(out, "%02x", c);
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
}
