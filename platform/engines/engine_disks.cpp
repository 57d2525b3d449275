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
#include <utility>

#include "platform/engines/disk_uses.h"
#include "platform/engines/fs_volume.h"
#include "platform/os/disk_access.h"
#include "platform/os/disk_probes.h"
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

// What a probe of a disk path found, for obtain: reading through a disk
// path may hang, so it happens in a bounded probe and never under
// registry_mu.
struct opened_path {
    bool gone = true;  // no file at the path any more
    struct stat now {};
    std::string diskseq;
    int fd = -1;            // a fresh read-only descriptor, owned; -1 when it would not open
    struct stat opened {};  // fstat of fd: what a new object over it reads
    // This library's objects at the path whose open descriptor no longer
    // reads; an object with its descriptor closed is judged by identity.
    std::vector<const disk_obj*> dead;
    // When fd is -1: an object at the path knows the medium there now, so a
    // new object may be made without a descriptor (it opens at its first read).
    bool known_medium = false;
    opened_path() = default;
    opened_path(opened_path&& o) noexcept
        : gone(o.gone),
          now(o.now),
          diskseq(std::move(o.diskseq)),
          fd(std::exchange(o.fd, -1)),
          opened(o.opened),
          dead(std::move(o.dead)),
          known_medium(o.known_medium) {}
    opened_path(const opened_path&) = delete;
    opened_path& operator=(const opened_path&) = delete;
    opened_path& operator=(opened_path&&) = delete;
    ~opened_path() {
        if (fd >= 0) ::close(fd);
    }
};

// True when now (a stat of d's path) is the file or medium d opened.
bool same_file(const disk_obj& d, const struct stat& now, const std::string& diskseq) {
    if (now.st_dev != d.st_dev || now.st_ino != d.st_ino || now.st_rdev != d.st_rdev) return false;
    return !S_ISBLK(now.st_mode) || diskseq == d.diskseq;
}

// False when d's descriptor is open and no longer reads (a dead device).
bool open_descriptor_reads(const disk_obj& d) {
    const int fd = hold_if_open(&d);
    if (fd < 0) return true;
    char probe[512];
    const bool reads = ::pread(fd, probe, sizeof probe, 0) >= 0;
    release_hold(&d);
    return reads;
}

opened_path open_path(const std::string& path) {
    opened_path o;
    std::vector<const disk_obj*> known;
    {
        std::lock_guard lock(registry_mu);
        for (const auto& [key, d] : registry)
            if (d->path == path && d->reopenable) known.push_back(d.get());
    }
    // Objects live for the life of the process, so they are read outside the lock.
    std::vector<const disk_obj*> alive;
    for (const disk_obj* d : known) {
        if (open_descriptor_reads(*d)) alive.push_back(d);
        else o.dead.push_back(d);
    }
    if (::stat(path.c_str(), &o.now) != 0) return o;
    o.gone = false;
    if (S_ISBLK(o.now.st_mode)) o.diskseq = diskseq_of(o.now.st_rdev);
    // An object that knows the same medium serves: a disk reached through
    // the disk service is not asked for again on every listing.
    if (os::disk_needs_grant(path))
        for (const disk_obj* d : alive)
            if (same_file(*d, o.now, o.diskseq)) {
                o.known_medium = true;
                o.opened = o.now;
                return o;
            }
    o.fd = os::open_disk_read_only(path);
    if (o.fd >= 0 && ::fstat(o.fd, &o.opened) != 0) {
        ::close(o.fd);
        o.fd = -1;
    }
    return o;
}

// Probes every path in parallel, each with the probe bound; null for one
// that did not answer in time.
std::map<std::string, std::shared_ptr<const opened_path>> open_paths(const std::vector<std::string>& wanted) {
    std::vector<std::string> paths;
    for (const auto& p : wanted)
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    // The probe reads this library's registry: shared with no other library.
    const std::string kind = "engine open:" + std::to_string(reinterpret_cast<uintptr_t>(&registry));
    const auto probed = os::probe_disks<opened_path>(paths, kind, [paths](size_t i) { return open_path(paths[i]); });
    std::map<std::string, std::shared_ptr<const opened_path>> out;
    for (size_t i = 0; i < paths.size(); ++i) out[paths[i]] = probed[i];
    return out;
}

// True while the path still names what d opened: the same file, or the same
// medium in the same device, and an open descriptor of it still reads.
bool still_same(const disk_obj& d, const opened_path& o) {
    if (o.gone) return true;  // gone: nothing better to open
    return same_file(d, o.now, o.diskseq) && std::find(o.dead.begin(), o.dead.end(), &d) == o.dead.end();
}

// still_same for an object outside the registry, asked of the path itself.
bool still_names(const disk_obj& d, const std::string& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return true;  // gone: nothing better to open
    if (!same_file(d, now, S_ISBLK(now.st_mode) ? diskseq_of(now.st_rdev) : std::string())) return false;
    return open_descriptor_reads(d);
}

// A new object over fd (owned from here on; -1: opened at its first
// read), which st describes.
std::unique_ptr<disk_obj> make_obj(const std::string& key, const std::string& path, const std::string& device_text,
                                   const std::string& name, int fd, const struct stat& st, uint64_t base,
                                   uint64_t size) {
    auto d = std::make_unique<disk_obj>();
    d->key = key;
    d->path = path;
    d->device_text = device_text;
    d->name = name;
    d->fd = fd;
    d->st_dev = st.st_dev;
    d->st_ino = st.st_ino;
    d->st_rdev = st.st_rdev;
    d->diskseq = S_ISBLK(st.st_mode) ? diskseq_of(st.st_rdev) : std::string();  // sysfs: no disk read
    d->base = base;
    d->size = size;
    fill_record(d.get());
    adopt_descriptor(d.get());
    return d;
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
    return make_obj(key, path, device_text, name, fd, st, base, size ? size : os::device_size(fd));
}

// Finds or makes the object of a key; the texts of an existing one never change
// (the program holds their pointers), only its size. When the file or medium
// at its path was replaced, a new object takes the key; the old one stays
// alive (and open) for whoever still holds it, and reads what it always read.
// Takes no time: o holds what was read from the path. Under registry_mu.
disk_obj* obtain(const std::string& key, const std::string& path, const std::string& device_text,
                 const std::string& name, uint64_t base, uint64_t size, const opened_path& o) {
    auto it = registry.find(key);
    if (it != registry.end()) {
        if (still_same(*it->second, o)) {
            it->second->size = size;
            it->second->rec.size = size;
            return it->second.get();
        }
        retired.push_back(std::move(it->second));
        registry.erase(it);
    }
    int fd = -1;
    if (o.fd >= 0) {
        fd = ::fcntl(o.fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return nullptr;
    } else if (!o.known_medium) {
        return nullptr;
    }
    auto d = make_obj(key, path, device_text, name, fd, o.opened, base, size);
    disk_obj* raw = d.get();
    registry.emplace(key, std::move(d));
    return raw;
}

// The object of a disk that did not answer, or that this user may not read:
// listed by its path, with no descriptor (it reads nothing) and no
// partitions. Under registry_mu.
disk_obj* obtain_unread(const std::string& path, const std::string& name, uint64_t size, uint32_t flags) {
    const std::string key = (flags == ENGINE_DISK_NO_ACCESS ? "no access:" : "not responding:") + path;
    auto& d = registry[key];
    if (!d) {
        d = std::make_unique<disk_obj>();
        d->key = key;
        d->path = path;
        d->device_text = path;
        d->name = name;
        fill_record(d.get());
        d->rec.flags = flags;
    }
    d->size = size;
    d->rec.size = size;
    return d.get();
}

// Only what the program hands over: the library's own copy of the program's
// image list is never filled.
std::vector<std::string> images() { return extra_images; }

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

std::string diskseq_of(dev_t rdev) {
    if (rdev == 0) return {};
    std::ifstream in("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/diskseq");
    std::string text;
    std::getline(in, text);
    return text;
}

disk_obj::~disk_obj() {
    forget_descriptor(this);
    if (fd >= 0) ::close(fd);
}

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
    std::vector<std::string> extra;
    {
        std::lock_guard lock(registry_mu);
        extra = images();
    }
    const auto disks = os::list_disks(extra);
    std::vector<std::string> paths;
    for (const auto& info : disks)
        if (info.responding && info.refused == os::disk_refusal::none) paths.push_back(info.device_path);
    const auto opened = open_paths(paths);
    std::lock_guard lock(registry_mu);
    std::vector<void*> items;
    for (const auto& info : disks) {
        const auto it = opened.find(info.device_path);
        disk_obj* d = nullptr;
        if (info.refused != os::disk_refusal::none)
            d = obtain_unread(info.device_path, info.name, info.size, ENGINE_DISK_NO_ACCESS);
        else if (it != opened.end() && it->second)
            d = obtain("disk:" + info.device_path, info.device_path, info.device_path, info.name, 0, info.size,
                       *it->second);
        else d = obtain_unread(info.device_path, info.name, info.size, ENGINE_DISK_NOT_RESPONDING);
        if (d) items.push_back(&d->rec);
    }
    return make_chain(items);
}

engine_disk* open_disk(const std::string& path) {
    if (path.empty()) return nullptr;
    std::lock_guard lock(alone_mu);
    auto it = alone.find(path);
    if (it != alone.end() && still_names(*it->second, path)) return &it->second->rec;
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
    std::vector<std::string> extra;
    {
        std::lock_guard lock(registry_mu);
        extra = images();
    }
    const auto table = os::build_drive_table(os::list_disks(extra));
    std::vector<std::string> paths;
    for (const auto& dr : table) paths.push_back(dr.disk_path);
    const auto opened = open_paths(paths);
    std::lock_guard lock(registry_mu);
    std::vector<void*> items;
    for (const auto& dr : table) {
        const auto it = opened.find(dr.disk_path);
        if (it == opened.end() || !it->second) continue;  // its disk stopped answering
        std::string device_text = "\\\\.\\" + dr.letter + ":";
        std::string key =
            "vol:" + dr.letter + ":" + dr.disk_path + ":" + std::to_string(dr.offset) + ":" + std::to_string(dr.length);
        std::string name = dr.label.empty() ? dr.letter + ":" : dr.label;
        disk_obj* d = obtain(key, dr.disk_path, device_text, name, dr.offset, dr.length, *it->second);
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
    if (d->rec.flags & (ENGINE_DISK_NOT_RESPONDING | ENGINE_DISK_NO_ACCESS)) return nullptr;
    std::vector<void*> items;
    if (d->volume) {
        std::lock_guard lock(d->parts_mu);
        part_obj* p = obtain_part(d, d->name.c_str(), 0, d->size, d->kind, ENGINE_LETTER_PARTITION);
        items.push_back(&p->rec);
        return make_chain(items);
    }
    // Read without parts_mu: a disk that hangs here holds no later list.
    // One that does not answer in time gets no partitions, not even the
    // whole disk: nothing of it can be scanned.
    const auto table = os::probe_partitions(d->path, d->size);
    if (!table) return nullptr;
    std::lock_guard lock(d->parts_mu);
    part_obj* whole = obtain_part(d, ENGINE_WHOLE_DISK_NAME, 0, d->size, 0, ENGINE_LETTER_WHOLE);
    items.push_back(&whole->rec);
    for (const auto& info : *table) {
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
