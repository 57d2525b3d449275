// Disk, volume and partition objects over platform/os listings.
#include "platform/engines/engine_disks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>

#include "platform/engines/fs_volume.h"
#include "platform/os/disk_access.h"
#include "platform/os/disks.h"
#include "platform/os/drive_table.h"

namespace engines {
namespace {

// Guards the registries below; every td slot 0/1 call and add_image take it.
// The objects live as long as the process: the registries are never destroyed,
// not even at exit, where the program's threads may still read through them.
std::mutex registry_mu;
auto& registry = *new std::map<std::string, std::unique_ptr<disk_obj>>;  // by key
auto& retired = *new std::vector<std::unique_ptr<disk_obj>>;             // replaced at their path, still held
auto& extra_images = *new std::vector<std::string>;
// Disks opened one by one by path (open_disk), apart from the listings: a
// listing that waits on another device never holds them up.
std::mutex alone_mu;                                                  // guards alone and alone_retired
auto& alone = *new std::map<std::string, std::unique_ptr<disk_obj>>;  // by path
auto& alone_retired = *new std::vector<std::unique_ptr<disk_obj>>;
std::mutex chain_mu;  // guards chains
auto& chains = *new std::deque<std::vector<engine_list_node>>;

int64_t read_thunk(engine_disk* disk, void* buffer, uint32_t bytes, uint64_t offset) {
    if (!disk || !disk->impl || !buffer) return -1;
    return disk_read(static_cast<const disk_obj*>(disk->impl), buffer, bytes, offset);
}

int64_t read_all_thunk(engine_disk* disk, void* buffer, uint32_t bytes, uint64_t offset, uint64_t* unreadable) {
    if (!disk || !disk->impl || !buffer) return -1;
    std::vector<bad_span> bad;
    const int64_t got = disk_read_all(static_cast<const disk_obj*>(disk->impl), buffer, bytes, offset, &bad);
    if (unreadable)
        for (const auto& b : bad) *unreadable += b.length;
    return got;
}

void faults_thunk(const engine_disk* disk, engine_read_faults* out) {
    if (!out) return;
    *out = engine_read_faults{};
    if (!disk || !disk->impl) return;
    const auto* d = static_cast<const disk_obj*>(disk->impl);
    out->bad_sectors = d->bad_sectors.load();
    out->gone = d->gone.load() ? 1 : 0;
    out->last_error = d->last_error.load();
}

void fill_record(disk_obj* d) {
    d->rec.size = d->size;
    d->rec.device_path = d->device_text.c_str();
    d->rec.name = d->name.c_str();
    d->rec.read = &read_thunk;
    d->rec.read_all = &read_all_thunk;
    d->rec.faults = &faults_thunk;
    d->rec.impl = d;
    d->rec.identity =
        engine_disk_identity{d->st_dev, d->st_ino, d->st_rdev, std::strtoull(d->diskseq.c_str(), nullptr, 10), d->base};
}

// The kernel's count of media a block device has held; empty when unknown.
std::string diskseq_of(dev_t rdev) {
    if (rdev == 0) return {};
    std::ifstream in("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/diskseq");
    std::string text;
    std::getline(in, text);
    return text;
}

// True while path still names what d opened: the same file, or the same
// medium in the same device, and the old descriptor still reads.
bool still_same(const disk_obj& d, const std::string& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return true;  // gone: nothing better to open
    if (now.st_dev != d.st_dev || now.st_ino != d.st_ino || now.st_rdev != d.st_rdev) return false;
    if (S_ISBLK(now.st_mode) && diskseq_of(now.st_rdev) != d.diskseq) return false;
    char probe[512];
    return ::pread(d.fd, probe, sizeof probe, 0) >= 0;
}

// A new object reading path (its size asked of it when size is 0);
// nullptr when it cannot be opened.
std::unique_ptr<disk_obj> open_obj(const std::string& key, const std::string& path, const std::string& device_text,
                                   const std::string& name, uint64_t base, uint64_t size) {
    int fd = os::open_disk_read_only(path);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (size == 0) size = os::device_size(fd);
    auto d = std::make_unique<disk_obj>();
    d->key = key;
    d->path = path;
    d->device_text = device_text;
    d->name = name;
    d->fd = fd;
    d->st_dev = st.st_dev;
    d->st_ino = st.st_ino;
    d->st_rdev = st.st_rdev;
    d->diskseq = S_ISBLK(st.st_mode) ? diskseq_of(st.st_rdev) : std::string();
    d->base = base;
    d->size = size;
    fill_record(d.get());
    return d;
}

// Finds or makes the object of a key; the texts of an existing one never change
// (the program holds their pointers), only its size. When the file or medium
// at its path was replaced, a new object takes the key; the old one stays
// alive (and open) for whoever still holds it, and reads what it always read.
disk_obj* obtain(const std::string& key, const std::string& path, const std::string& device_text,
                 const std::string& name, uint64_t base, uint64_t size) {
    auto it = registry.find(key);
    if (it != registry.end()) {
        if (still_same(*it->second, path)) {
            it->second->size = size;
            it->second->rec.size = size;
            return it->second.get();
        }
        retired.push_back(std::move(it->second));
        registry.erase(it);
    }
    auto d = open_obj(key, path, device_text, name, base, size);
    if (!d) return nullptr;
    disk_obj* raw = d.get();
    registry.emplace(key, std::move(d));
    return raw;
}

std::vector<std::string> images() {
    std::vector<std::string> v = os::images_from_cmdline();
    for (const auto& p : extra_images)
        if (std::find(v.begin(), v.end(), p) == v.end()) v.push_back(p);
    return v;
}

part_obj* obtain_part(disk_obj* d, const char* name, uint64_t start, uint64_t length, int kind, int letter) {
    for (auto& p : d->parts)
        if (p->rec.start == start && p->rec.length == length && std::strcmp(p->rec.name, name) == 0) {
            p->rec.kind = kind;
            p->rec.letter = letter;
            return p.get();
        }
    auto p = std::make_unique<part_obj>();
    std::snprintf(p->rec.name, sizeof p->rec.name, "%s", name);
    p->rec.start = start;
    p->rec.length = length;
    p->rec.kind = kind;
    p->rec.letter = letter;
    p->rec.impl = p.get();
    p->disk = d;
    d->parts.push_back(std::move(p));
    return d->parts.back().get();
}

}  // namespace

engine_list_node* make_chain(const std::vector<void*>& items) {
    if (items.empty()) return nullptr;
    std::lock_guard lock(chain_mu);
    chains.emplace_back(items.size());
    auto& nodes = chains.back();
    for (size_t i = 0; i < items.size(); ++i) {
        nodes[i].item = items[i];
        nodes[i].spare = nullptr;
        nodes[i].next = i + 1 < items.size() ? &nodes[i + 1] : nullptr;
    }
    return &nodes[0];
}

void add_image(const std::string& path) {
    std::lock_guard lock(registry_mu);
    if (std::find(extra_images.begin(), extra_images.end(), path) == extra_images.end()) extra_images.push_back(path);
}

engine_list_node* list_disks() {
    std::lock_guard lock(registry_mu);
    std::vector<void*> items;
    for (const auto& info : os::list_disks(images())) {
        disk_obj* d = obtain("disk:" + info.device_path, info.device_path, info.device_path, info.name, 0, info.size);
        if (d) items.push_back(&d->rec);
    }
    return make_chain(items);
}

engine_disk* open_disk(const std::string& path) {
    if (path.empty()) return nullptr;
    std::lock_guard lock(alone_mu);
    auto it = alone.find(path);
    if (it != alone.end() && still_same(*it->second, path)) return &it->second->rec;
    const std::size_t slash = path.find_last_of('/');
    auto d = open_obj("alone:" + path, path, path, slash == std::string::npos ? path : path.substr(slash + 1), 0, 0);
    if (!d) return nullptr;
    // A replaced object stays alive: records copied from it may still read.
    if (it != alone.end()) alone_retired.push_back(std::move(it->second));
    auto& slot = alone[path];
    slot = std::move(d);
    return &slot->rec;
}

engine_list_node* list_volumes() {
    std::lock_guard lock(registry_mu);
    std::vector<void*> items;
    auto disks = os::list_disks(images());
    for (const auto& dr : os::build_drive_table(disks)) {
        std::string device_text = "\\\\.\\" + dr.letter + ":";
        std::string key =
            "vol:" + dr.letter + ":" + dr.disk_path + ":" + std::to_string(dr.offset) + ":" + std::to_string(dr.length);
        std::string name = dr.label.empty() ? dr.letter + ":" : dr.label;
        disk_obj* d = obtain(key, dr.disk_path, device_text, name, dr.offset, dr.length);
        if (!d) continue;
        d->volume = true;
        d->kind = dr.kind;
        items.push_back(&d->rec);
    }
    return make_chain(items);
}

engine_list_node* list_parts(engine_disk* disk) {
    if (!disk || !disk->impl) return nullptr;
    auto* d = static_cast<disk_obj*>(disk->impl);
    std::lock_guard lock(d->parts_mu);
    std::vector<void*> items;
    if (d->volume) {
        part_obj* p = obtain_part(d, d->name.c_str(), 0, d->size, d->kind, ENGINE_LETTER_PARTITION);
        items.push_back(&p->rec);
        return make_chain(items);
    }
    part_obj* whole = obtain_part(d, "Whole disk", 0, d->size, 0, ENGINE_LETTER_WHOLE);
    items.push_back(&whole->rec);
    for (const auto& info : os::read_partitions(d->path, d->size)) {
        char name[64];
        std::snprintf(name, sizeof name, info.whole ? "Volume" : "Partition %d", info.number);
        int letter = ENGINE_LETTER_PARTITION;
        if (info.container) letter = ENGINE_LETTER_EXTENDED;
        if (info.length == 0 || info.start >= d->size || info.length > d->size - info.start) letter = ENGINE_LETTER_BAD;
        part_obj* p = obtain_part(d, name, info.start, info.length, info.kind, letter);
        items.push_back(&p->rec);
    }
    return make_chain(items);
}

}  // namespace engines
