#pragma once
// Folder names of one catalogue, packed in large blocks so that a folder
// costs no heap block of its own; the views handed out stay valid until
// clear.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

class name_pool {
public:
    std::u16string_view store(std::u16string_view name);
    void clear();

private:
    static constexpr std::size_t block_units = 32768;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    std::size_t used_ = block_units;  // units filled in the last shared block
    char16_t* last_ = nullptr;        // the last shared block
};
