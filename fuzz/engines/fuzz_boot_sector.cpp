// Fuzzes the boot-sector kind detection of platform/os.
#include <cstddef>
#include <cstdint>

#include "platform/os/disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile int kind = os::fs_kind_from_boot_sector(data, size);
    volatile bool bl = os::is_bitlocker_boot_sector(data, size);
    (void)kind;
    (void)bl;
    return 0;
}
