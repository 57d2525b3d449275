// Feeds arbitrary bytes to the reader of Recycle Bin "$I" records. The
// former path never takes more characters than the record holds, and a
// version-2 record never more than its own character count allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "main/builders/recycle_bin_walks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const recycle_info info = parse_recycle_info(data, size);
    if (info.version != (size ? data[0] : 0)) std::abort();
    const std::size_t path_start = info.version == 2 ? 28 : 24;
    const std::size_t room = size > path_start ? (size - path_start) / 2 : 0;
    if (info.former_path.size() > room) std::abort();
    if (info.version != 1 && info.version != 2 && !info.former_path.empty()) std::abort();
    if (info.version == 2 && size >= 28) {
        const uint32_t count =
            uint32_t(data[24]) | uint32_t(data[25]) << 8 | uint32_t(data[26]) << 16 | uint32_t(data[27]) << 24;
        if (info.former_path.size() + 1 > std::max<uint64_t>(count, 1)) std::abort();
    }
    return 0;
}
