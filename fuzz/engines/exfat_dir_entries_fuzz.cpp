// Fuzzes exFAT directory entries: the input is the root directory's entries
// after the allocation-bitmap and up-case entries of a small, well-formed
// volume built here, so mutations land in entry sets (file, stream
// extension, name entries, deleted sets, folders pointing anywhere) rather
// than in the boot sector. Every folder is listed and every entry read
// through the engine's volume, and each name goes through the conversion the
// fast-scan walk applies to exFAT names.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/builders/recycle_bin_walks.h"
#include "platform/engines/fs_volume.h"

namespace {

constexpr uint32_t sector = 512;
constexpr uint32_t sectors_per_cluster = 8;
constexpr uint32_t cluster = sector * sectors_per_cluster;
constexpr uint32_t fat_offset = 24, fat_length = 8;  // sectors
constexpr uint32_t heap_offset = 32;                 // sectors
constexpr uint32_t cluster_count = 64;
constexpr uint32_t bitmap_cluster = 2, upcase_cluster = 3, root_cluster = 4, root_clusters = 8;
constexpr uint32_t volume_sectors = heap_offset + cluster_count * sectors_per_cluster;
constexpr uint32_t upcase_bytes = 256;  // the first 128 characters, A-Z for a-z

void put16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put32(std::string& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
std::size_t cluster_at(uint32_t n) { return std::size_t(heap_offset) * sector + std::size_t(n - 2) * cluster; }

std::string build_volume(const uint8_t* entries, std::size_t size) {
    std::string v(std::size_t(volume_sectors) * sector, '\0');
    std::memcpy(v.data(),
                "\xEB\x76\x90"
                "EXFAT   ",
                11);
    put64(v, 72, volume_sectors);
    put32(v, 80, fat_offset);
    put32(v, 84, fat_length);
    put32(v, 88, heap_offset);
    put32(v, 92, cluster_count);
    put32(v, 96, root_cluster);
    put32(v, 100, 0x12345678);
    put16(v, 104, 0x0100);
    v[108] = 9;  // 512-byte sectors
    v[109] = 3;  // 8 sectors a cluster
    v[110] = 1;  // one FAT
    v[111] = char(0x80);
    v[510] = char(0x55);
    v[511] = char(0xAA);

    const std::size_t fat = std::size_t(fat_offset) * sector;
    put32(v, fat, 0xFFFFFFF8);
    put32(v, fat + 4, 0xFFFFFFFF);
    put32(v, fat + 4 * bitmap_cluster, 0xFFFFFFFF);
    put32(v, fat + 4 * upcase_cluster, 0xFFFFFFFF);
    for (uint32_t c = root_cluster; c < root_cluster + root_clusters; ++c)
        put32(v, fat + 4 * c, c + 1 < root_cluster + root_clusters ? c + 1 : 0xFFFFFFFF);

    // Clusters in use: bitmap, up-case table and root directory.
    const std::size_t bitmap = cluster_at(bitmap_cluster);
    for (uint32_t c = bitmap_cluster; c < root_cluster + root_clusters; ++c)
        v[bitmap + (c - 2) / 8] = char(uint8_t(v[bitmap + (c - 2) / 8]) | (1u << ((c - 2) % 8)));

    const std::size_t upcase = cluster_at(upcase_cluster);
    uint32_t checksum = 0;
    for (uint32_t ch = 0; ch < upcase_bytes / 2; ++ch) {
        put16(v, upcase + 2 * ch, uint16_t(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
        for (int k = 0; k < 2; ++k)
            checksum = ((checksum & 1) ? 0x80000000u : 0) + (checksum >> 1) + uint8_t(v[upcase + 2 * ch + k]);
    }

    const std::size_t root = cluster_at(root_cluster);
    v[root] = char(0x81);  // allocation bitmap
    put32(v, root + 20, bitmap_cluster);
    put64(v, root + 24, (cluster_count + 7) / 8);
    v[root + 32] = char(0x82);  // up-case table
    put32(v, root + 32 + 4, checksum);
    put32(v, root + 32 + 20, upcase_cluster);
    put64(v, root + 32 + 24, upcase_bytes);
    const std::size_t room = std::size_t(root_clusters) * cluster - 64;
    if (size != 0) std::memcpy(v.data() + root + 64, entries, std::min(size, room));
    return v;
}

// The fast-scan walk's reading of an exFAT entry name: UTF-8 bytes up to a
// zero in the entry's name buffer, converted or skipped when malformed.
void convert_name(const engine_entry& e) {
    if (!e.name) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(e.name);
    std::size_t n = 0;
    while (n < 511 && bytes[n]) ++n;
    std::u16string name;
    if (n && exfat_name_to_utf16(bytes, n, name) && name.size() > n) std::abort();
}

void walk(engines::fs_volume& v, uint64_t id, std::vector<uint64_t>& stack, std::size_t& budget) {
    if (stack.size() > 16 || budget == 0) return;
    engine_entry head{};
    head.next = head.prev = &head;
    if (!v.list_dir(id, &head)) return;
    stack.push_back(id);
    for (engine_entry* e = head.next; e != &head && budget; e = e->next, --budget) {
        convert_name(*e);
        v.read(e->id, 1 << 16, [](const void*, size_t) { return true; });
        if ((e->mode & 0xF000) == 0x4000 && std::find(stack.begin(), stack.end(), e->id) == stack.end())
            walk(v, e->id, stack, budget);
    }
    stack.pop_back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = std::make_shared<std::string>(build_volume(data, size));
    auto v = engines::fs_volume::open(
        [image](uint64_t off, void* buf, uint64_t n, std::vector<engines::bad_span>*) -> int64_t {
            if (off > image->size() || n > image->size() - off) return -1;
            std::memcpy(buf, image->data() + off, n);
            return int64_t(n);
        },
        image->size(), ENGINE_KIND_EXFAT);
    if (!v) return 0;
    std::vector<uint64_t> stack;
    std::size_t budget = 2000;
    walk(*v, v->root_id(), stack, budget);
    return 0;
}
