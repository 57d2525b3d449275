/*
 * Copies names into heap blocks and returns views of the copies, packing short names one after
 * another.
 */
#include "main/store/name_pool.h"

#include <algorithm>

std::u16string_view name_pool::store(std::u16string_view name) {
    if (name.empty()) return {};
    // Long names get a block of their own and leave the shared one open.
    if (name.size() > block_units / 4) {
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(name.size()));
        std::copy(name.begin(), name.end(), blocks_.back().get());
        return {blocks_.back().get(), name.size()};
    }
    // The unused tail is abandoned. A name here has at most 8192 units, so a fresh block holds it.
    if (used_ + name.size() > block_units) {
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(block_units));
        last_ = blocks_.back().get();
        used_ = 0;
    }
    char16_t* at = last_ + used_;
    std::copy(name.begin(), name.end(), at);
    used_ += name.size();
    return {at, name.size()};
}

void name_pool::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    // Counting as full makes the next short name open a block before last_ is used.
    used_ = block_units;
    last_ = nullptr;
}
