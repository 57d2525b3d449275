#pragma once
// A byte_reader over a file or block device opened read-only; reads are pread.
#include <string>

#include "platform/engines/carver/carver.h"

namespace carver {

class fd_reader final : public byte_reader {
public:
    explicit fd_reader(const std::string& path);  // throws std::system_error
    ~fd_reader() override;
    fd_reader(const fd_reader&) = delete;
    fd_reader& operator=(const fd_reader&) = delete;

    int64_t read(uint64_t offset, void* buffer, size_t length) const override;
    uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace carver
