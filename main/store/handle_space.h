#pragma once
// 32-bit handles that scripts hold for blobs and folders. A handle is an
// index shifted by its generation's starting offset, so handles from before
// a reset name nothing afterwards until about a billion more have been made.
// Bit 30 tells folders from blobs; bit 31 stays clear so a handle is a
// positive script integer; 0 is never a handle.
#include <cstdint>

enum class handle_kind : uint32_t { blob = 0, node = 1u << 30 };

class handle_space {
public:
    static constexpr uint32_t modulus = (1u << 30) - 1;

    // first_base lets two spaces of one kind hand out disjoint numbers.
    explicit handle_space(handle_kind kind, uint32_t first_base = 0)
        : kind_(static_cast<uint32_t>(kind)), base_(first_base % modulus) {}

    uint32_t count() const { return count_; }
    bool full() const { return count_ >= modulus; }

    // Takes the next index; the caller checks full() first.
    uint32_t allocate() { return count_++; }

    uint32_t handle_of(uint32_t index) const { return kind_ | (1 + (base_ + index) % modulus); }

    // False for 0, for a handle of the other kind and for one from another
    // generation or beyond the indexes handed out.
    bool index_of(uint32_t handle, uint32_t& index) const {
        if ((handle & 0xC0000000u) != kind_) return false;
        uint32_t v = handle & modulus;
        if (v == 0) return false;
        uint32_t i = (v - 1 + modulus - base_) % modulus;
        if (i >= count_) return false;
        index = i;
        return true;
    }

    // Starts a new generation after the last handle of this one.
    void next_generation() {
        base_ = (base_ + count_) % modulus;
        count_ = 0;
    }

private:
    uint32_t kind_;
    uint32_t base_;
    uint32_t count_ = 0;
};
