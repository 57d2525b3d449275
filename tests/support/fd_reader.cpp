/*
 * Opens a path read-only, works out its size once in the constructor, and then serves reads at
 * explicit offsets through the shared positioned_read helper.
 */
#include "tests/support/fd_reader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/base/positioned_read.h"

namespace carver {

fd_reader::fd_reader(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode)) {
        // st_size does not give a block device's capacity, so the kernel is asked; if that fails,
        // size_ stays 0.
        uint64_t bytes = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    } else {
        size_ = static_cast<uint64_t>(st.st_size);
    }
}

fd_reader::~fd_reader() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t fd_reader::read(uint64_t offset, void* buffer, size_t length) const {
    const base::read_outcome r = base::positioned_read(fd_, buffer, length, offset);
    // An error after some bytes arrived returns the short count; -1 means nothing was read.
    return r.error && r.bytes == 0 ? -1 : static_cast<int64_t>(r.bytes);
}

}  // namespace carver
