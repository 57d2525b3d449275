// File systems through The Sleuth Kit, confined to one partition's bytes.
#include "platform/engines/fs_volume.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/base/utf_convert.h"
#include "platform/engines/exfat_entry_guard.h"
#include "platform/os/boot_sector.h"

namespace engines {
namespace {

std::mutex live_mu;  // guards live; never destroyed (volumes outlive static destruction)
auto& live = *new std::set<const void*>;

// TSK's external image: our record begins with TSK_IMG_INFO (tsk_img_open_external).
struct img_holder {
    TSK_IMG_INFO info;
    fs_volume::reader* read;
    bad_span_set* bad;
    const volume_copies* copies;
    uint64_t length;
    // A dead main boot sector is served from the backup copied here (never
    // written back): TSK only falls back by itself for a zeroed FAT sector.
    uint32_t boot_size;
    uint8_t boot[4096];
};

// TSK reads the image into the cache lines of its image record, and the
// kernel copies into a buffer off the 64-byte grid several times slower (a
// FAT walk reads every free cluster this way): the record is placed so that
// its cache lines start on the grid.
constexpr size_t copy_grid = 64;
constexpr size_t holder_skew = (copy_grid - offsetof(TSK_IMG_INFO, cache) % copy_grid) % copy_grid;
static_assert(holder_skew % alignof(img_holder) == 0, "the record keeps its own alignment");
constexpr size_t holder_block = (holder_skew + sizeof(img_holder) + copy_grid - 1) / copy_grid * copy_grid;

constexpr uint64_t kSector = 512;

// The bytes of a bad span the disk could not give, at out: each sector is
// taken from a second copy of the metadata when one reads whole, else
// recorded bad (zeros stay in its place).
void mend(img_holder* h, const bad_span& b, char* out) {
    char copy[kSector];
    for (uint64_t at = b.first, end = b.first + b.length; at < end;) {
        const uint64_t n = std::min(kSector - at % kSector, end - at);
        bool mended = false;
        for (uint64_t other : h->copies->others(at)) {
            std::vector<bad_span> still;
            if (other + n <= h->length && (*h->read)(other, copy, n, &still) == int64_t(n) && still.empty()) {
                std::memcpy(out + (at - b.first), copy, size_t(n));
                mended = true;
                break;
            }
        }
        if (!mended) h->bad->add(at, n);
        at += n;
    }
}

// TSK is served every byte it asks for: bad sectors read as zeros (or from a
// second copy) and are recorded, so a file read later knows which of its
// bytes are not the disk's. Only a disk that stopped answering fails the read.
ssize_t img_read(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    auto* h = reinterpret_cast<img_holder*>(img);
    if (off < 0 || uint64_t(off) >= h->length) return -1;
    uint64_t n = std::min<uint64_t>(len, h->length - uint64_t(off));
    uint64_t served = 0;
    if (uint64_t(off) < h->boot_size) {
        served = std::min<uint64_t>(n, h->boot_size - uint64_t(off));
        std::memcpy(buf, h->boot + off, size_t(served));
    }
    uint64_t got = served;
    if (served < n) {
        std::vector<bad_span> bad;
        const int64_t more = (*h->read)(uint64_t(off) + served, buf + served, n - served, &bad);
        if (more < 0) return -1;
        got += uint64_t(more);
        for (const auto& b : bad)
            if (b.first >= uint64_t(off) && b.first + b.length <= uint64_t(off) + got)
                mend(h, b, buf + (b.first - uint64_t(off)));
    }
    if (got < len) std::memset(buf + got, 0, len - size_t(got));
    return ssize_t(got);
}
void img_close(TSK_IMG_INFO*) {}  // the holder is freed by fs_volume
void img_stat(TSK_IMG_INFO*, FILE*) {}

int32_t clamp_time(int64_t t) { return t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : int32_t(t); }

void append(engine_entry* head, engine_entry* e) {
    if (!head->next || !head->prev) head->next = head->prev = head;
    e->next = head;
    e->prev = head->prev;
    head->prev->next = e;
    head->prev = e;
}

// The longest of the names stored in the record (the Win32 name over the DOS one).
const TSK_FS_META_NAME_LIST* best_name(const TSK_FS_META* meta) {
    const TSK_FS_META_NAME_LIST* best = nullptr;
    size_t best_len = 0;
    int guard = 0;
    for (auto* n = meta->name2; n && guard < 64; n = n->next, ++guard) {
        size_t len = strnlen(n->name, sizeof n->name);
        if (len > best_len) {
            best = n;
            best_len = len;
        }
    }
    return best;
}

constexpr uint64_t kRef48 = 0xFFFFFFFFFFFFull;

// FAT times are local times: TSK converts each with mktime, and glibc, with TZ
// unset, stats /etc/localtime on every call (two thirds of a FAT listing's
// time). Naming the same zone file explicitly stops that. Runs when the library
// is loaded, which the program does before it starts threads.
__attribute__((constructor)) void pin_time_zone() {
    if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
}

// FAT and exFAT store the wall clock of the machine that wrote them, and it is
// shown as stored (as Windows shows it), on a machine in any zone: the result
// counts the wall clock as UTC. TSK's mktime took off this machine's offset in
// force at that instant; the same offset is put back, so daylight saving
// changes nothing. exFAT's UTC offset field is not applied, as for FAT. Only a
// wall time inside a spring-forward gap of this machine's zone, which mktime
// moves by the gap, comes back an hour off. 0 (no date) stays 0.
int64_t stored_wall_clock(int64_t t) {
    if (t <= 0) return t;
    const time_t at = time_t(t);
    std::tm local{};
    if (!localtime_r(&at, &local)) return t;
    return t + local.tm_gmtoff;
}

// The pieces of [offset, offset + length) of an attribute's data (file
// offsets, in order) whose disk bytes were recorded bad. Resident data came
// whole with its record. Past the initialized size TSK reads nothing but
// zeros. A compressed attribute's bytes depend on their whole compression
// unit: a unit touching a bad sector is unreadable as a whole. run is where
// the walk of the runs resumes (reads go forward).
std::vector<bad_span> unreadable_in(const bad_span_set& bad, uint64_t block, const TSK_FS_ATTR* attr, uint64_t offset,
                                    uint64_t length, const TSK_FS_ATTR_RUN*& run) {
    std::vector<bad_span> out;
    if (bad.empty() || !(attr->flags & TSK_FS_ATTR_NONRES) || block == 0) return out;
    const uint64_t init = attr->nrd.initsize > 0 ? uint64_t(attr->nrd.initsize) : 0;
    uint64_t first = offset, end = std::min(offset + length, init);
    if (first >= end) return out;
    uint64_t unit = 0;
    if (attr->flags & TSK_FS_ATTR_COMP) {
        unit = block * uint64_t(attr->nrd.compsize > 0 ? attr->nrd.compsize : 16);
        first = first / unit * unit;
        end = (end + unit - 1) / unit * unit;
    }
    // Runs that end before this read are never needed again.
    while (run && (run->offset + run->len) * block <= first) run = run->next;
    std::vector<bad_span> found;
    for (const TSK_FS_ATTR_RUN* r = run; r && r->offset * block < end; r = r->next) {
        if (r->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER)) continue;
        const uint64_t run_first = r->offset * block, run_end = (r->offset + r->len) * block;
        const uint64_t a = std::max(first, run_first), b = std::min(end, run_end);
        if (a >= b) continue;
        const uint64_t disk = r->addr * block + (a - run_first);
        for (const bad_span& s : bad.within(disk, b - a)) found.push_back({a + (s.first - disk), s.length});
    }
    if (unit)
        for (auto& s : found) {
            const uint64_t a = s.first / unit * unit;
            s = {a, (s.first + s.length + unit - 1) / unit * unit - a};
        }
    // In file order, merged, clipped to the read.
    std::sort(found.begin(), found.end(), [](const bad_span& x, const bad_span& y) { return x.first < y.first; });
    const uint64_t stop = offset + length;
    for (const auto& s : found) {
        const uint64_t a = std::max(s.first, offset), b = std::min(s.first + s.length, stop);
        if (a >= b) continue;
        if (!out.empty() && out.back().first + out.back().length >= a)
            out.back().length = std::max(out.back().first + out.back().length, b) - out.back().first;
        else out.push_back({a, b - a});
    }
    return out;
}

constexpr int kMaxDepth = 256;

}  // namespace

fs_volume::reader partition_reader(disk_obj* d, uint64_t start) {
    return [d, start](uint64_t off, void* buf, uint64_t n, std::vector<bad_span>* bad) {
        const size_t before = bad ? bad->size() : 0;
        const int64_t got = disk_read_all(d, buf, n, start + off, bad);
        if (bad)
            for (size_t i = before; i < bad->size(); ++i) (*bad)[i].first -= start;
        return got;
    };
}

bool is_live_volume(const void* handle) {
    std::lock_guard lock(live_mu);
    return live.count(handle) != 0;
}

std::unique_ptr<fs_volume> fs_volume::open(reader read, uint64_t length, int kind) {
    if (length < 512) return nullptr;
    std::unique_ptr<fs_volume> v(new fs_volume());
    v->read_ = std::move(read);
    v->length_ = length;
    v->kind_ = kind;
    void* block = std::aligned_alloc(copy_grid, holder_block);
    if (!block) return nullptr;
    std::memset(block, 0, holder_block);
    v->img_holder_ = block;
    auto* h = reinterpret_cast<img_holder*>(static_cast<char*>(block) + holder_skew);
    h->read = &v->read_;
    h->bad = &v->bad_;
    h->copies = &v->copies_;
    h->length = length;
    // Boot sectors count only when read whole: a zero-filled sector is no boot sector.
    const auto read_whole = [&](uint64_t off, void* buf, size_t n) -> int64_t {
        if (off >= length || n > length - off) return -1;
        std::vector<bad_span> bad;
        const int64_t got = v->read_(off, buf, n, &bad);
        return bad.empty() ? got : -1;
    };
    const os::boot_sector_at boot = os::locate_boot_sector(read_whole, length);
    if (boot.offset != 0) {
        if (read_whole(boot.offset, h->boot, boot.size) != int64_t(boot.size)) return nullptr;
        h->boot_size = boot.size;
    }
    if (boot.kind != 0 && !boot.bitlocker) {
        uint8_t sector[512];
        if (read_whole(boot.offset, sector, sizeof sector) == int64_t(sizeof sector))
            v->copies_ = volume_copies(sector, sizeof sector, boot.kind, length);
    }
    v->img_ = tsk_img_open_external(h, TSK_OFF_T(length), 512, img_read, img_close, img_stat);
    if (!v->img_) return nullptr;
    TSK_FS_TYPE_ENUM type = TSK_FS_TYPE_DETECT;
    switch (kind) {
    case ENGINE_KIND_NTFS: type = TSK_FS_TYPE_NTFS; break;
    case ENGINE_KIND_EXFAT: type = TSK_FS_TYPE_EXFAT; break;
    case ENGINE_KIND_FAT12:
    case ENGINE_KIND_FAT16:
    case ENGINE_KIND_FAT32: type = TSK_FS_TYPE_FAT_DETECT; break;
    default: break;
    }
    v->fs_ = tsk_fs_open_img(v->img_, 0, type);
    if (!v->fs_) {
        tsk_error_reset();
        return nullptr;
    }
    if (kind == 0) {
        if (TSK_FS_TYPE_ISNTFS(v->fs_->ftype)) v->kind_ = ENGINE_KIND_NTFS;
        else if (v->fs_->ftype == TSK_FS_TYPE_EXFAT) v->kind_ = ENGINE_KIND_EXFAT;
        else if (v->fs_->ftype == TSK_FS_TYPE_FAT12) v->kind_ = ENGINE_KIND_FAT12;
        else if (v->fs_->ftype == TSK_FS_TYPE_FAT16) v->kind_ = ENGINE_KIND_FAT16;
        else if (v->fs_->ftype == TSK_FS_TYPE_FAT32) v->kind_ = ENGINE_KIND_FAT32;
    }
    if (v->fs_->ftype == TSK_FS_TYPE_EXFAT) guard_exfat_entry_sets(v->fs_);
    v->object_.word2 = v.get();
    std::lock_guard lock(live_mu);
    live.insert(v.get());
    return v;
}

fs_volume::~fs_volume() {
    {
        std::lock_guard lock(live_mu);
        live.erase(this);
    }
    if (fs_) tsk_fs_close(fs_);
    if (img_) tsk_img_close(img_);
    std::free(img_holder_);
}

uint32_t fs_volume::root_id() const { return fs_ && fs_->root_inum <= UINT32_MAX ? uint32_t(fs_->root_inum) : 0; }

bool fs_volume::list_dir(uint64_t folder_id, engine_entry* head) {
    if (!head) return false;
    if (!head->next || !head->prev) head->next = head->prev = head;
    std::lock_guard lock(mu_);
    if (folder_id < fs_->first_inum || folder_id > fs_->last_inum) return false;
    TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs_, folder_id);
    if (!dir) {
        tsk_error_reset();
        return false;
    }
    const bool exfat = kind_ == ENGINE_KIND_EXFAT;
    const bool fat_like =
        exfat || kind_ == ENGINE_KIND_FAT12 || kind_ == ENGINE_KIND_FAT16 || kind_ == ENGINE_KIND_FAT32;
    const bool orphans = folder_id == TSK_FS_ORPHANDIR_INUM(fs_);
    size_t n = tsk_fs_dir_getsize(dir);
    for (size_t i = 0; i < n; ++i) {
        TSK_FS_FILE* f = tsk_fs_dir_get(dir, i);
        if (!f) {
            tsk_error_reset();
            continue;
        }
        const TSK_FS_NAME* nm = f->name;
        if (!nm || !nm->name || !std::strcmp(nm->name, ".") || !std::strcmp(nm->name, "..") ||
            nm->meta_addr > UINT32_MAX) {
            tsk_fs_file_close(f);
            continue;
        }
        engine_entry& e = entries_.emplace_back();
        std::memset(&e, 0, sizeof e);
        auto& buf = names_.emplace_back(257, u'\0');
        if (exfat) {
            // exFAT names go to the walk as UTF-8 bytes (the program converts them).
            size_t len = strnlen(nm->name, 255 * 2);
            std::memcpy(buf.data(), nm->name, len);
        } else {
            std::u16string w = base::utf8_to_utf16(nm->name);
            if (w.size() > 255) w.resize(255);
            std::copy(w.begin(), w.end(), buf.begin());
        }
        e.name = buf.data();
        e.id = uint32_t(nm->meta_addr);
        // $OrphanFiles is TSK's virtual folder of records no folder names.
        bool is_dir =
            nm->type == TSK_FS_NAME_TYPE_DIR || nm->type == TSK_FS_NAME_TYPE_VIRT_DIR ||
            (f->meta && (f->meta->type == TSK_FS_META_TYPE_DIR || f->meta->type == TSK_FS_META_TYPE_VIRT_DIR));
        e.mode = is_dir ? ENGINE_MODE_DIR : ENGINE_MODE_FILE;
        const TSK_FS_META* meta = f->meta;
        TSK_FS_FILE* own = nullptr;
        if (!meta && nm->meta_addr != 0 && (fat_like || orphans)) {
            // TSK lists the names of $OrphanFiles (the files of deleted FAT
            // folders past their first cluster) without their metadata. A FAT
            // or exFAT name's address is its own directory entry, so the entry
            // is read by that address: size and times as a read will see them.
            own = tsk_fs_file_open_meta(fs_, nullptr, nm->meta_addr);
            if (own && own->meta) meta = own->meta;
            else tsk_error_reset();
        }
        if (meta) {
            if (meta->type == TSK_FS_META_TYPE_DIR || meta->type == TSK_FS_META_TYPE_VIRT_DIR) e.mode = ENGINE_MODE_DIR;
            e.size = meta->size > 0 ? uint64_t(meta->size) : 0;
            const auto shown = [fat_like](int64_t t) { return clamp_time(fat_like ? stored_wall_clock(t) : t); };
            e.times[0] = shown(meta->crtime);
            e.times[1] = shown(meta->mtime);
            e.times[2] = shown(meta->atime);
        }
        if (own) tsk_fs_file_close(own);
        if (nm->flags & TSK_FS_NAME_FLAG_UNALLOC) e.flags |= ENGINE_FLAG_DELETED;
        append(head, &e);
        tsk_fs_file_close(f);
    }
    tsk_fs_dir_close(dir);
    return true;
}

int64_t fs_volume::read(uint64_t id, uint64_t limit, const std::function<bool(const void*, size_t)>& out,
                        const char* stream) {
    std::lock_guard lock(mu_);
    if (id < fs_->first_inum || id > fs_->last_inum) return -1;
    TSK_FS_FILE* f = tsk_fs_file_open_meta(fs_, nullptr, id);
    if (!f || !f->meta) {
        if (f) tsk_fs_file_close(f);
        tsk_error_reset();
        return -1;
    }
    const TSK_FS_ATTR* attr = nullptr;
    if (stream && *stream) {
        int na = tsk_fs_file_attr_getsize(f);
        for (int i = 0; i < na; ++i) {
            const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(f, i);
            if (a && a->type == TSK_FS_ATTR_TYPE_NTFS_DATA && a->name && !std::strcmp(a->name, stream)) {
                attr = a;
                break;
            }
        }
    } else {
        attr = tsk_fs_file_attr_get(f);
    }
    if (!attr) {
        tsk_error_reset();
        tsk_fs_file_close(f);
        // A file without a data attribute (empty) reads as nothing.
        return (stream && *stream) ? -1 : 0;
    }
    uint64_t size = attr->size > 0 ? uint64_t(attr->size) : 0;
    uint64_t want = std::min(limit, size);
    // Sized to the file: most recovered files are small, and a 64 KiB buffer
    // zeroed for each of them costs more than reading them.
    std::vector<char> buf(size_t(std::clamp<uint64_t>(want, 1, 1 << 16)));
    const TSK_FS_ATTR_RUN* run = (attr->flags & TSK_FS_ATTR_NONRES) ? attr->nrd.run : nullptr;
    uint64_t off = 0;
    bool more = true;
    while (off < want && more) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), want - off));
        // With img_read failing only for a disk that stopped answering, a
        // failed read here ends the file where the disk ended.
        ssize_t got = tsk_fs_attr_read(attr, TSK_OFF_T(off), buf.data(), n, TSK_FS_FILE_READ_FLAG_NONE);
        if (got <= 0) {
            tsk_error_reset();
            break;
        }
        uint64_t at = off;
        const uint64_t end = off + uint64_t(got);
        for (const bad_span& b : unreadable_in(bad_, fs_->block_size, attr, off, uint64_t(got), run)) {
            if (b.first > at && !(more = out(buf.data() + (at - off), size_t(b.first - at)))) break;
            if (!(more = out(nullptr, size_t(b.length)))) break;
            at = b.first + b.length;
        }
        if (more && at < end) more = out(buf.data() + (at - off), size_t(end - at));
        off = end;
    }
    tsk_fs_file_close(f);
    return int64_t(off);
}

int64_t fs_volume::read_named(uint64_t id, std::u16string_view name, uint64_t limit,
                              const std::function<bool(const void*, size_t)>& out) {
    std::string stream;
    {
        std::lock_guard lock(mu_);
        if (kind_ != ENGINE_KIND_NTFS || id < fs_->first_inum || id > fs_->last_inum) return -1;
        TSK_FS_FILE* f = tsk_fs_file_open_meta(fs_, nullptr, id);
        if (!f || !f->meta) {
            if (f) tsk_fs_file_close(f);
            tsk_error_reset();
            return -1;
        }
        bool own_name = false;
        int guard = 0;
        for (auto* n = f->meta->name2; n && guard < 64 && !own_name; n = n->next, ++guard)
            own_name = base::utf8_to_utf16(std::string(n->name, strnlen(n->name, sizeof n->name))) == name;
        const auto colon = name.rfind(u':');
        if (!own_name && colon != std::u16string_view::npos) {
            const std::u16string_view wanted = name.substr(colon + 1);
            const int count = tsk_fs_file_attr_getsize(f);
            for (int i = 0; i < count && stream.empty(); ++i) {
                const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(f, i);
                if (!a || a->type != TSK_FS_ATTR_TYPE_NTFS_DATA || !a->name || !a->name[0]) continue;
                std::string text(a->name, strnlen(a->name, a->name_size));
                if (base::utf8_to_utf16(text) == wanted) stream = std::move(text);
            }
        }
        tsk_fs_file_close(f);
        tsk_error_reset();
        if (!own_name && stream.empty()) return -1;
    }
    return read(id, limit, out, stream.empty() ? nullptr : stream.c_str());
}

const fs_volume::node& fs_volume::node_of(uint64_t inum) {
    auto it = nodes_.find(inum);
    if (it != nodes_.end() && it->second.loaded) return it->second;
    node& nd = nodes_[inum];
    nd.loaded = true;
    if (inum < fs_->first_inum || inum > fs_->last_inum) return nd;
    TSK_FS_FILE* f = tsk_fs_file_open_meta(fs_, nullptr, inum);
    if (f && f->meta) {
        nd.seq = f->meta->seq;
        nd.dir = f->meta->type == TSK_FS_META_TYPE_DIR;
        nd.alloc = (f->meta->flags & TSK_FS_META_FLAG_ALLOC) != 0;
        if (const auto* n = best_name(f->meta)) {
            nd.name.assign(n->name, strnlen(n->name, sizeof n->name));
            nd.parent = n->par_inode;
            nd.parent_seq = n->par_seq;
        }
    }
    if (f) tsk_fs_file_close(f);
    tsk_error_reset();
    return nd;
}

// Folder path of a directory record; "$OrphanFiles" roots a broken chain. A
// parent matches when its sequence number is the one the child names, or one
// more when the parent is itself deleted (Windows bumps it on deletion).
std::string fs_volume::resolve(uint64_t inum, int depth) {
    if (inum == fs_->root_inum) return ".";
    auto cached = paths_.find(inum);
    if (cached != paths_.end()) return cached->second;
    if (depth > kMaxDepth) return "$OrphanFiles";
    const node nd = node_of(inum);  // copy: the map may grow below
    std::string result;
    if (nd.name.empty() || !nd.dir) {
        result = "$OrphanFiles";
    } else {
        // Provisional answer while the parents resolve: a loop ends here.
        paths_[inum] = "$OrphanFiles/" + nd.name;
        const node parent = node_of(nd.parent);
        bool match = parent.dir && nd.parent != inum &&
                     (parent.seq == nd.parent_seq || (!parent.alloc && parent.seq == nd.parent_seq + 1) ||
                      nd.parent == fs_->root_inum);
        std::string base = match ? resolve(nd.parent, depth + 1) : "$OrphanFiles";
        result = base + "/" + nd.name;
    }
    paths_[inum] = result;
    return result;
}

bool fs_volume::scan_deleted(const std::function<bool(const ntfs_deleted&)>& on_entry, const std::atomic<bool>& stop,
                             std::atomic<uint64_t>& total, std::atomic<uint64_t>& done) {
    if (kind_ != ENGINE_KIND_NTFS) return true;
    std::unique_lock lock(mu_);
    struct walk_state {
        std::vector<ntfs_deleted> found;
        std::vector<std::pair<uint64_t, uint32_t>> parents;
        const std::atomic<bool>* stop;
        std::atomic<uint64_t>* done;
        fs_volume* self;
    } st{{}, {}, &stop, &done, this};
    total = fs_->last_inum - fs_->first_inum + 1;
    done = 0;
    auto cb = [](TSK_FS_FILE* f, void* ptr) -> TSK_WALK_RET_ENUM {
        auto* s = static_cast<walk_state*>(ptr);
        if (s->stop->load(std::memory_order_relaxed)) return TSK_WALK_STOP;
        if (!f->meta) return TSK_WALK_CONT;
        s->done->store(f->meta->addr);
        const auto* n = best_name(f->meta);
        if (!n || !n->name[0]) return TSK_WALK_CONT;  // reserved and never-named records
        ntfs_deleted d;
        d.inum = f->meta->addr;
        d.dir = f->meta->type == TSK_FS_META_TYPE_DIR;
        d.size = f->meta->size > 0 ? uint64_t(f->meta->size) : 0;
        d.crtime = f->meta->crtime;
        d.mtime = f->meta->mtime;
        d.atime = f->meta->atime;
        d.path.assign(n->name, strnlen(n->name, sizeof n->name));
        s->found.push_back(d);
        s->parents.emplace_back(n->par_inode, n->par_seq);
        // Keep what the walk already parsed: the record may be a parent later.
        node& nd = s->self->nodes_[f->meta->addr];
        if (!nd.loaded) {
            nd.loaded = true;
            nd.seq = f->meta->seq;
            nd.dir = d.dir;
            nd.alloc = false;
            nd.name = d.path;
            nd.parent = n->par_inode;
            nd.parent_seq = n->par_seq;
        }
        // Each named data stream of a file is a file of its own, "name:stream".
        if (!d.dir) {
            const int count = tsk_fs_file_attr_getsize(f);
            for (int i = 0; i < count; ++i) {
                const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(f, i);
                if (!a || a->type != TSK_FS_ATTR_TYPE_NTFS_DATA || !a->name || !a->name[0]) continue;
                ntfs_deleted stream = d;
                stream.path = d.path + ":" + std::string(a->name, strnlen(a->name, a->name_size));
                stream.size = a->size > 0 ? uint64_t(a->size) : 0;
                s->found.push_back(std::move(stream));
                s->parents.emplace_back(n->par_inode, n->par_seq);
            }
            tsk_error_reset();
        }
        return TSK_WALK_CONT;
    };
    uint8_t rc = tsk_fs_meta_walk(fs_, fs_->first_inum, fs_->last_inum,
                                  TSK_FS_META_FLAG_ENUM(TSK_FS_META_FLAG_UNALLOC | TSK_FS_META_FLAG_USED), cb, &st);
    tsk_error_reset();
    (void)rc;
    for (size_t i = 0; i < st.found.size(); ++i) {
        if (stop.load()) return false;
        auto& d = st.found[i];
        auto [par, par_seq] = st.parents[i];
        const node parent = node_of(par);
        bool match = parent.dir && par != d.inum &&
                     (par == fs_->root_inum || parent.seq == par_seq || (!parent.alloc && parent.seq == par_seq + 1));
        std::string base = match ? resolve(par, 0) : "$OrphanFiles";
        d.path = base + "/" + d.path;
    }
    lock.unlock();
    // Delivered without the lock: the receiver may read this volume meanwhile.
    for (const auto& d : st.found)
        if (stop.load() || !on_entry(d)) return false;
    done = total.load();
    return !stop.load();
}

bool fs_volume::free_space(const std::function<void(uint64_t, uint64_t)>& out, const std::atomic<bool>& stop) {
    std::lock_guard lock(mu_);
    struct walk_state {
        uint64_t block, length;
        uint64_t first = 0, end = 0;  // the run being gathered
        const std::function<void(uint64_t, uint64_t)>* out;
        const std::atomic<bool>* stop;
        void flush() {
            if (end > first) (*out)(first, end - first);
            first = end = 0;
        }
        void add(uint64_t at, uint64_t n) {
            if (at >= length) return;
            n = std::min(n, length - at);
            if (at != end) {
                flush();
                first = at;
            }
            end = at + n;
        }
    } st{fs_->block_size, length_, 0, 0, &out, &stop};
    // Only the allocation map is consulted (AONLY): the blocks themselves
    // are not read.
    auto cb = [](const TSK_FS_BLOCK* b, void* ptr) -> TSK_WALK_RET_ENUM {
        auto* s = static_cast<walk_state*>(ptr);
        if (s->stop->load(std::memory_order_relaxed)) return TSK_WALK_STOP;
        s->add(uint64_t(b->addr) * s->block, s->block);
        return TSK_WALK_CONT;
    };
    // A damaged boot sector may claim more blocks than the volume holds: the
    // walk ends with the volume, not after billions of blocks past it.
    const uint64_t blocks = st.block ? length_ / st.block : 0;
    uint8_t rc = 0;
    if (blocks > fs_->first_block) {
        const TSK_DADDR_T last = std::min<TSK_DADDR_T>(fs_->last_block, TSK_DADDR_T(blocks - 1));
        rc = tsk_fs_block_walk(
            fs_, fs_->first_block, last,
            TSK_FS_BLOCK_WALK_FLAG_ENUM(TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY), cb, &st);
        tsk_error_reset();
    }
    // A sector img_read could not give (nor mend from a copy) read as zeros,
    // which every map takes for free blocks: its runs are not the volume's.
    if (rc != 0 || stop.load() || !bad_.empty()) return false;
    // Bytes past the file system's last block belong to no file.
    if (uint64_t(fs_->last_block) < blocks) st.add((uint64_t(fs_->last_block) + 1) * st.block, length_);
    st.flush();
    return true;
}

std::string fs_volume::folder_path(uint64_t inum) {
    std::lock_guard lock(mu_);
    if (kind_ != ENGINE_KIND_NTFS) return {};
    inum &= kRef48;
    if (inum == fs_->root_inum) return ".";
    const node nd = node_of(inum);
    if (!nd.dir || nd.name.empty()) return {};
    return resolve(inum, 0);
}

engine_object* fs_volume::folder_path_object(uint64_t inum) {
    inum &= kRef48;
    std::string p = folder_path(inum);
    if (p.empty()) return nullptr;
    std::lock_guard lock(mu_);
    auto& slot = path_objects_[inum];
    slot.second = base::utf8_to_utf16(p);
    slot.first.word0 = nullptr;
    slot.first.word1 = nullptr;
    slot.first.word2 = const_cast<char16_t*>(slot.second.c_str());
    return &slot.first;
}

bool fs_volume::record_facts(uint64_t inum, ntfs_record_facts& out) {
    std::lock_guard lock(mu_);
    if (kind_ != ENGINE_KIND_NTFS) return false;
    inum &= kRef48;
    if (inum < fs_->first_inum || inum > fs_->last_inum) return false;
    TSK_FS_FILE* f = tsk_fs_file_open_meta(fs_, nullptr, inum);
    const bool read = f && f->meta;
    if (read) {
        out.in_use = (f->meta->flags & TSK_FS_META_FLAG_ALLOC) != 0;
        out.seq = f->meta->seq;
        out.dir = f->meta->type == TSK_FS_META_TYPE_DIR;
        const TSK_FS_ATTR* data = out.dir ? nullptr : tsk_fs_file_attr_get(f);
        out.size = data && data->size > 0 ? uint64_t(data->size) : 0;
    }
    if (f) tsk_fs_file_close(f);
    tsk_error_reset();
    return read;
}

namespace {
std::u16string ascii_folded(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return out;
}
}  // namespace

int fs_volume::holds_live_name(uint64_t folder, std::u16string_view name) {
    std::lock_guard lock(mu_);
    if (kind_ != ENGINE_KIND_NTFS) return -1;
    folder &= kRef48;
    auto cached = live_names_.find(folder);
    if (cached == live_names_.end()) {
        if (folder < fs_->first_inum || folder > fs_->last_inum) return -1;
        std::set<std::u16string> names;
        // A deleted folder's index may still list its old entries: none is live.
        const node& nd = node_of(folder);
        if (nd.dir && nd.alloc) {
            TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs_, folder);
            if (!dir) {
                tsk_error_reset();
                return -1;
            }
            const size_t count = tsk_fs_dir_getsize(dir);
            for (size_t i = 0; i < count; ++i) {
                const TSK_FS_NAME* n = tsk_fs_dir_get_name(dir, i);
                if (!n || !n->name || !(n->flags & TSK_FS_NAME_FLAG_ALLOC)) continue;
                names.insert(ascii_folded(base::utf8_to_utf16(std::string(n->name, strnlen(n->name, n->name_size)))));
            }
            tsk_fs_dir_close(dir);
            tsk_error_reset();
        }
        cached = live_names_.emplace(folder, std::move(names)).first;
    }
    return cached->second.count(ascii_folded(name)) != 0 ? 1 : 0;
}

}  // namespace engines
