#pragma once
// A large block of zeroed memory straight from the kernel, asked to be backed
// by huge pages: catalogues fill millions of records, and a page fault per
// 4 KiB would cost more than the filing itself.
#include <cstddef>
#include <cstdint>

class page_block {
public:
    page_block() = default;
    explicit page_block(std::size_t bytes);
    ~page_block();
    page_block(page_block&& other) noexcept;
    page_block& operator=(page_block&& other) noexcept;
    page_block(const page_block&) = delete;
    page_block& operator=(const page_block&) = delete;

    uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* map_ = nullptr;
    std::size_t map_size_ = 0;
};
