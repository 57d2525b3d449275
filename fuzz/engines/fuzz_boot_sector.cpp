// Fuzzes the boot-sector kind detection of platform/os, and the fall-back
// to a backup boot sector with the input as the start of a volume.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os/boot_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile int kind = os::fs_kind_from_boot_sector(data, size);
    volatile bool bl = os::is_bitlocker_boot_sector(data, size);
    const os::boot_sector_at at = os::locate_boot_sector([&](uint64_t off, void* buf, size_t len) -> int64_t {
        if (off >= size || len > size - off) return -1;
        std::memcpy(buf, data + off, len);
        return int64_t(len);
    });
    volatile uint64_t end = at.offset + at.size;
    (void)kind;
    (void)bl;
    (void)end;
    return 0;
}
