// Fuzzes the file-system layer of the engines: opening a volume (FAT, exFAT,
// NTFS, detected), walking every folder with deleted entries, reading each
// entry, the NTFS deleted-record scan and folder-path resolution, and the
// free-space walk of the allocation map. The input is
// the start of the volume; the rest up to 2 MiB reads as zeros.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/engines/fs_volume.h"

namespace {
void walk(engines::fs_volume& v, uint64_t id, std::vector<uint64_t>& stack, size_t& budget) {
    if (stack.size() > 32 || budget == 0) return;
    engine_entry head{};
    head.next = head.prev = &head;
    if (!v.list_dir(id, &head)) return;
    stack.push_back(id);
    for (engine_entry* e = head.next; e != &head && budget; e = e->next, --budget) {
        v.read(e->id, 1 << 16, [](const void*, size_t) { return true; });
        if ((e->mode & 0xF000) == 0x4000 && std::find(stack.begin(), stack.end(), e->id) == stack.end())
            walk(v, e->id, stack, budget);
    }
    stack.pop_back();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
    uint64_t length = std::max<uint64_t>(size, 2u << 20);
    auto v = engines::fs_volume::open(
        [img](uint64_t off, void* buf, uint64_t n, std::vector<engines::bad_span>* bad) -> int64_t {
            std::memset(buf, 0, n);
            if (off < img->size()) std::memcpy(buf, img->data() + off, std::min<uint64_t>(n, img->size() - off));
            // Past the input the disk is unreadable, so reads map bad sectors too.
            const uint64_t first = std::max<uint64_t>(off, img->size());
            if (bad && first < off + n) bad->push_back({first, off + n - first});
            return int64_t(n);
        },
        length, 0);
    if (!v) return 0;
    std::vector<uint64_t> stack;
    size_t budget = 5000;
    walk(*v, v->root_id(), stack, budget);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> total{0}, done{0};
    v->scan_deleted(
        [&](const engines::ntfs_deleted& d) {
            v->folder_path(d.inum);
            return true;
        },
        stop, total, done);
    v->free_space([](uint64_t, uint64_t) {}, stop);
    return 0;
}
