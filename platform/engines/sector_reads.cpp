// Reads of a disk object that survive bad sectors and notice a vanished disk.
#include "platform/engines/sector_reads.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/positioned_read.h"
#include "platform/engines/disk_uses.h"
#include "platform/engines/engine_disks.h"

namespace engines {
namespace {

constexpr uint64_t sector = 512;
// The page cache reads whole pages: a buffered read of a page that holds a
// bad sector fails whole, so the plain descriptor only reads up to such a
// page and retries go a sector at a time until the next page begins.
constexpr uint64_t page = 4096;
constexpr uint64_t none = ~uint64_t{0};
// A dying disk may take a second per failing read, and bad sectors come in
// stretches: after this many unreadable sectors in a row the read skips
// ahead untried, in steps that double from 4 KiB up to 1 MiB, so a long bad
// stretch costs seconds rather than hours. The next good sector resets it.
constexpr unsigned skip_after = 4;
constexpr uint64_t first_skip = 4096;
constexpr uint64_t max_skip = 1u << 20;

uint64_t align_down(uint64_t v, uint64_t to) { return v - v % to; }

bool gone_errno(int e) { return e == ENODEV || e == ENXIO || e == ENOMEDIUM || e == ENOTCONN; }

void note_error(const disk_obj* d, int e) {
    d->last_error.store(e ? e : EIO);
    if (gone_errno(e)) d->gone.store(true);
}

// The plain descriptor reads at most this much at once. When a read-ahead
// request fails, the kernel reads each of its pages again one at a time, so
// a bad sector costs a page read for every page of the request around it.
constexpr uint64_t bulk_piece = 1u << 20;
// Read-ahead of the plain descriptor runs past what is asked for: a read
// close before a known bad sector would ask the disk for it again, which a
// dying disk answers after a second. The stretch this close before one is
// read through the retry descriptor, which reads nothing ahead.
constexpr uint64_t near_bad = 4u << 20;
// Pieces read through the retry descriptor: small inside a failed read, so
// that a failed piece leaves few sectors to try one by one; larger before a
// known bad sector, where nothing failed yet.
constexpr uint64_t careful_piece = 64u << 10;
constexpr uint64_t near_piece = 256u << 10;

// The page cache may hold a block device in folios of up to 2 MiB (aligned
// to their size), and a folio with one bad sector fails whole: every later
// read of any page in it asks the disk for the bad sector again.
constexpr uint64_t largest_folio = 2u << 20;

// After a read error at `at`: the kernel has cut the descriptor's read-ahead
// (advice "normal" gives it back), and the failed folio and the pages of the
// failed request past it are left in the cache unread, where every later
// read would fail or fetch them one page at a time; dropping them lets
// read-ahead fetch them in large requests again.
void recover_readahead(int fd, uint64_t at) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    ::posix_fadvise(fd, off_t(align_down(at, largest_folio)), off_t(largest_folio + 8 * bulk_piece),
                    POSIX_FADV_DONTNEED);
}

// Reads n bytes at `at` or as many as come before an error or the end;
// *err is the errno of a failure, 0 otherwise.
uint64_t pread_some(int fd, char* out, uint64_t n, uint64_t at, int* err) {
    const base::read_outcome r = base::positioned_read(fd, out, n, at);
    *err = r.error;
    return r.bytes;
}

// Linux 6.8; headers may be older than the kernel run on.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

// The mount the descriptor reads through: 0 where the kernel tells none.
uint64_t mount_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID_UNIQUE, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID_UNIQUE))
        return sx.stx_mnt_id;
    // Older kernels: an id freed with its mount, still apart from the mounts
    // alive beside it.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id;
    return 0;
}

// The process's book of the disk's file, found at first use (fd reads it).
sector_book::book* book_for(const disk_obj* d, int fd) {
    std::lock_guard lock(d->reads.mu);
    if (!d->reads.book) {
        // A block device is told by its count of media; the mount would be
        // that of its node, which says nothing of the medium.
        const bool block = d->st_rdev != 0;
        d->reads.book =
            sector_book::book_of({uint64_t(d->st_dev), uint64_t(d->st_ino), uint64_t(d->st_rdev),
                                  std::strtoull(d->diskseq.c_str(), nullptr, 10), block ? 0 : mount_of(fd)});
    }
    return d->reads.book;
}

// File offset of the first known-bad sector at or after the one holding at.
uint64_t next_known_bad(sector_book::book* b, uint64_t at) {
    const uint64_t s = sector_book::next_bad(b, at / sector);
    return s == sector_book::none ? none : s * sector;
}

// Adds sectors [a, b) to what the object met; returns how many are new to it.
uint64_t add_met(read_record& r, uint64_t a, uint64_t b) {
    std::lock_guard lock(r.mu);
    return sector_book::add_stretch(r.met, a, b);
}

// Longest wait for another reader's search (see sector_book.h).
constexpr unsigned search_wait_ms = 60000;

// The stretch a reader searches for the bad sector its failed read met,
// marked in the book so other readers wait instead of failing there too.
class search_claim {
public:
    explicit search_claim(sector_book::book* b) : b_(b) {}
    ~search_claim() { release(); }
    search_claim(const search_claim&) = delete;
    search_claim& operator=(const search_claim&) = delete;

    bool active() const { return end_ > first_; }

    // Claims file bytes [from, to), after any overlapping search of another
    // reader ends (it may find the sector this one is after).
    void claim(uint64_t from, uint64_t to) {
        release();
        const uint64_t first = from / sector, end = (to + sector - 1) / sector;
        while (!sector_book::begin_search(b_, first, end))
            if (!sector_book::wait_searches(b_, first, end, search_wait_ms)) return;  // a stuck reader: go on unmarked
        first_ = first;
        end_ = end;
    }

    void release() {
        if (active()) sector_book::end_search(b_, first_, end_);
        first_ = end_ = 0;
    }

private:
    sector_book::book* b_;
    uint64_t first_ = 0, end_ = 0;
};

// True while another reader searches near file bytes [from, to): close
// enough that read-ahead of a read there would reach its stretch.
bool searched_near(sector_book::book* b, uint64_t from, uint64_t to) {
    return !sector_book::wait_searches(b, from / sector, (to + near_bad + sector - 1) / sector, 0);
}

void note_good(read_record& r, uint64_t at) {
    std::lock_guard lock(r.mu);
    const uint64_t s = align_down(at, sector);
    if (r.first_good == none) r.first_good = s;
    r.latest_good = s;
}

// Opens the retry descriptor: a new open of the file the disk's descriptor
// holds (through /proc, so a file or medium since put at the path is not
// what it reads), read-only. Called under r.mu.
void open_retry(int main_fd, read_record& r) {
    r.retry_tried = true;
    struct stat main_st {};
    if (::fstat(main_fd, &main_st) != 0) return;
    const std::string self = "/proc/self/fd/" + std::to_string(main_fd);
    const bool block = S_ISBLK(main_st.st_mode);
    auto same = [&](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && st.st_dev == main_st.st_dev && st.st_ino == main_st.st_ino &&
               st.st_rdev == main_st.st_rdev;
    };
    if (block) {
        // Direct reads fetch one logical block alone; buffered ones drag its
        // whole page in, and a bad sector would fail its seven neighbours.
        int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        int logical = 0;
        if (fd >= 0 && (!same(fd) || ::ioctl(fd, BLKSSZGET, &logical) != 0 || logical < int(sector) ||
                        logical > int(page) || (logical & (logical - 1)) != 0)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            // Some stacks accept the flag at open and refuse the reads.
            void* probe = std::aligned_alloc(size_t(logical), size_t(logical));
            const bool refused = probe && ::pread(fd, probe, size_t(logical), 0) < 0 && errno == EINVAL;
            std::free(probe);
            if (!probe || refused) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            r.retry_fd = fd;
            r.retry_direct = true;
            r.retry_unit = uint32_t(logical);
            return;
        }
    }
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // retries then use the disk's own descriptor
    if (!same(fd)) {
        ::close(fd);
        return;
    }
    // Read-ahead would pull the bad sectors next to the one asked for.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    r.retry_fd = fd;
}

struct free_bytes {
    void operator()(void* p) const { std::free(p); }
};

// Reads of single sectors (or logical blocks) for one disk_read_all call.
class retry_reads {
public:
    retry_reads(const disk_obj* d, int main_fd) : d_(d), main_fd_(main_fd) {}

    uint64_t unit() const { return unit_; }

    // Reads the unit holding file offset at: 0 and *data pointing at the
    // bytes from at (at least need of them), or an errno.
    int read(uint64_t at, uint64_t need, const char** data) {
        if (!ready_ && !prepare()) return ENOMEM;
        const uint64_t first = align_down(at, unit_);
        int err = 0;
        const uint64_t got = pread_some(fd_, buf_.get(), unit_, first, &err);
        if (got < at - first + need) return err ? err : EIO;
        *data = buf_.get() + (at - first);
        return 0;
    }

    // Reads [at, at + n) into out without read-ahead, up to the first
    // failure; bytes delivered, *err the errno of a failure or 0.
    uint64_t read_span(uint64_t at, uint64_t n, char* out, int* err) {
        *err = 0;
        if (!ready_ && !prepare()) {
            *err = ENOMEM;
            return 0;
        }
        if (!direct_) {
            const uint64_t done = pread_some(fd_, out, n, at, err);
            // A file that ends early (a truncated image) fails like a bad
            // sector: the caller must never wait for bytes that cannot come.
            if (done < n && *err == 0) *err = EIO;
            return done;
        }
        if (!bounce_) bounce_.reset(static_cast<char*>(std::aligned_alloc(unit_, bounce_size)));
        if (!bounce_) {
            *err = ENOMEM;
            return 0;
        }
        uint64_t done = 0;
        while (done < n) {
            const uint64_t p = at + done, first = align_down(p, unit_);
            const uint64_t want =
                std::min<uint64_t>(bounce_size, align_down(p + (n - done) + unit_ - 1, unit_) - first);
            const uint64_t got = pread_some(fd_, bounce_.get(), want, first, err);
            if (got <= p - first) break;
            const uint64_t take = std::min(got - (p - first), n - done);
            std::memcpy(out + done, bounce_.get() + (p - first), take);
            done += take;
            if (got < want) break;
        }
        if (done < n && *err == 0) *err = EIO;
        return done;
    }

    // True unless a sector that read fine before fails now too: then the disk
    // no longer answers at all. The page cache is passed by: it may still
    // hold the sector from before.
    bool still_answers() {
        uint64_t witnesses[2];
        {
            std::lock_guard lock(d_->reads.mu);
            witnesses[0] = d_->reads.latest_good;
            witnesses[1] = d_->reads.first_good;
        }
        if (witnesses[0] == none) return true;
        if (!ready_ && !prepare()) return true;
        for (uint64_t w : witnesses) {
            if (!direct_) ::posix_fadvise(fd_, off_t(align_down(w, page)), off_t(page), POSIX_FADV_DONTNEED);
            const char* data = nullptr;
            const int err = read(w, sector, &data);
            if (err == 0) return true;
            note_error(d_, err);
        }
        return false;
    }

private:
    bool prepare() {
        {
            std::lock_guard lock(d_->reads.mu);
            if (!d_->reads.retry_tried) open_retry(main_fd_, d_->reads);
            fd_ = d_->reads.retry_fd >= 0 ? d_->reads.retry_fd : main_fd_;
            direct_ = d_->reads.retry_fd >= 0 && d_->reads.retry_direct;
            unit_ = direct_ ? d_->reads.retry_unit : uint32_t(sector);
        }
        buf_.reset(static_cast<char*>(std::aligned_alloc(unit_, unit_)));
        ready_ = buf_ != nullptr;
        return ready_;
    }

    const disk_obj* d_;
    int main_fd_;  // held open by the caller's disk_use
    bool ready_ = false;
    int fd_ = -1;
    bool direct_ = false;
    uint32_t unit_ = uint32_t(sector);
    std::unique_ptr<char, free_bytes> buf_;
    static constexpr uint64_t bounce_size = 256u << 10;
    std::unique_ptr<char, free_bytes> bounce_;  // direct reads of spans
};

// Unreadable stretches as the caller counts them, adjacent ones merged.
void add_span(std::vector<bad_span>* bad, uint64_t first, uint64_t length) {
    if (!bad || length == 0) return;
    if (!bad->empty() && bad->back().first + bad->back().length == first) bad->back().length += length;
    else bad->push_back({first, length});
}

}  // namespace

read_record::~read_record() {
    if (retry_fd >= 0) ::close(retry_fd);
}

int64_t disk_read(const disk_obj* d, void* buffer, uint64_t bytes, uint64_t offset) {
    if (!d || offset >= d->size) return 0;
    if (d->gone.load()) return -1;
    const disk_use use(d);
    if (use.fd() < 0) return d->reopenable ? -1 : 0;
    bytes = std::min<uint64_t>(bytes, d->size - offset);
    int err = 0;
    const uint64_t done = pread_some(use.fd(), static_cast<char*>(buffer), bytes, d->base + offset, &err);
    if (err) {
        note_error(d, err);
        recover_readahead(use.fd(), d->base + offset + done);
    }
    return done ? int64_t(done) : -1;
}

int64_t disk_read_all(const disk_obj* d, void* buffer, uint64_t bytes, uint64_t offset, std::vector<bad_span>* bad) {
    if (!d || d->gone.load()) return -1;
    if (offset >= d->size) return 0;
    const disk_use use(d);
    if (use.fd() < 0) return -1;
    bytes = std::min<uint64_t>(bytes, d->size - offset);
    read_record& rec = d->reads;
    sector_book::book* book = book_for(d, use.fd());
    auto* out = static_cast<char*>(buffer);
    // Offsets below are in the file read; the caller's are base less.
    const uint64_t begin = d->base + offset, end = begin + bytes;
    // A block device's reads go through the page cache, which fails a read
    // at the first page it cannot fill: that page holds the bad sector.
    const bool paged = d->st_rdev != 0;
    retry_reads retry(d, use.fd());
    search_claim claim(book);
    uint64_t pos = begin;
    unsigned run = 0;  // unreadable sectors in a row (known ones neither count nor break it)
    bool one_by_one = false;
    // A disk fails a whole request that touches a bad sector, so after a
    // failed read the failing sector is somewhere in what it asked for:
    // until it is found, that stretch is read in small pieces (never whole
    // again), and a failed piece sector by sector.
    uint64_t suspect_end = 0;        // end of a failed read of the plain descriptor
    uint64_t piece_suspect_end = 0;  // end of a failed small piece
    auto unreadable = [&](uint64_t from, uint64_t to) {
        std::memset(out + (from - begin), 0, to - from);
        add_span(bad, from - d->base, to - from);
    };
    while (pos < end) {
        if (d->gone.load()) return -1;
        if (claim.active() && pos >= suspect_end && pos >= piece_suspect_end) claim.release();
        if (!one_by_one) {
            // Another reader's stretch under search holds a bad sector not
            // yet in the book: reading there now would fail on it too.
            if (!claim.active() && searched_near(book, pos, end))
                sector_book::wait_searches(book, pos / sector, (end + near_bad + sector - 1) / sector, search_wait_ms);
            const uint64_t known = next_known_bad(book, pos);
            const uint64_t bad_page = known == none ? none : align_down(known, page);
            uint64_t stop = std::min(end, std::max(pos, bad_page));
            uint64_t careful_from =
                known == none ? stop : std::min(stop, std::max(pos, bad_page - std::min(bad_page, near_bad)));
            if (pos < suspect_end) careful_from = pos;
            // Past a bad sector, the rest of its folio is read around the
            // cache, which may still hold the folio failed.
            const uint64_t before = sector_book::prev_bad(book, pos / sector);
            if (before != sector_book::none &&
                align_down(before * sector, largest_folio) == align_down(pos, largest_folio)) {
                careful_from = pos;
                stop = std::min(stop, align_down(pos, largest_folio) + largest_folio);
            }
            if (stop > pos) {
                int err = 0;
                uint64_t got = 0;
                uint64_t failed_to = 0;
                bool main_failed = false;
                bool paused = false;  // another reader began a search ahead
                while (pos + got < careful_from && err == 0) {
                    const uint64_t piece = std::min(bulk_piece, careful_from - pos - got);
                    if (got > 0 && !claim.active() && searched_near(book, pos + got, pos + got + piece)) {
                        paused = true;
                        break;
                    }
                    const uint64_t n = pread_some(use.fd(), out + (pos - begin + got), piece, pos + got, &err);
                    if (n < piece) {
                        if (err == 0) err = EIO;  // the file ended early
                        failed_to = pos + got + piece;
                        main_failed = true;
                    }
                    got += n;
                }
                while (!paused && pos + got < stop && err == 0) {
                    const uint64_t piece =
                        std::min(pos + got < suspect_end ? careful_piece : near_piece, stop - pos - got);
                    const uint64_t n = retry.read_span(pos + got, piece, out + (pos - begin + got), &err);
                    if (n < piece) failed_to = pos + got + piece;
                    got += n;
                }
                if (got > 0) {
                    note_good(rec, pos);
                    run = 0;
                }
                pos += got;
                if (pos == stop || paused) continue;
                if (main_failed) recover_readahead(use.fd(), pos);
                note_error(d, err);
                if (d->gone.load()) return -1;
                if (main_failed) {
                    suspect_end = failed_to;
                    claim.claim(pos, failed_to);
                    if (paged && err != 0) {
                        // The page at pos failed alone: its sectors are next.
                        piece_suspect_end = std::min(failed_to, align_down(pos, page) + page);
                        one_by_one = true;
                    }
                    continue;
                }
                piece_suspect_end = failed_to;
            }
            one_by_one = true;
        }
        const uint64_t s = pos / sector;
        const uint64_t piece_end = std::min(end, (s + 1) * sector);
        const bool is_known = sector_book::is_bad(book, s);
        int err = 0;
        if (!is_known) {
            const char* data = nullptr;
            err = retry.read(pos, piece_end - pos, &data);
            if (err == 0) {
                std::memcpy(out + (pos - begin), data, piece_end - pos);
                note_good(rec, pos);
                run = 0;
                pos = piece_end;
                if (pos % page == 0 && pos >= piece_suspect_end) one_by_one = false;
                continue;
            }
        }
        if (is_known) {
            d->bad_sectors.fetch_add(add_met(rec, s, s + 1));
            unreadable(pos, piece_end);
            pos = piece_end;
            if (run == 0 && pos % page == 0 && pos >= piece_suspect_end) one_by_one = false;
            continue;
        }
        note_error(d, err);
        if (d->gone.load()) return -1;
        // A failed logical block larger than a sector is bad as a whole: its
        // sectors cannot be read apart.
        const uint64_t unit = retry.unit();
        const uint64_t unit_first = align_down(pos, unit);
        const uint64_t failed_end = std::min(end, unit_first + unit);
        unreadable(pos, failed_end);
        pos = failed_end;
        sector_book::add_bad(book, unit_first / sector, (unit_first + unit) / sector);
        d->bad_sectors.fetch_add(add_met(rec, unit_first / sector, (unit_first + unit) / sector));
        suspect_end = piece_suspect_end = 0;  // found what failed
        claim.release();
        ++run;
        if (run == 1 || run >= skip_after) {
            if (!retry.still_answers()) {
                d->gone.store(true);
                return -1;
            }
        }
        if (run >= skip_after && pos < end) {
            const unsigned doublings = std::min(run - skip_after, 8u);
            const uint64_t step = std::min(max_skip, first_skip << doublings);
            const uint64_t to = std::min(end, pos + step);
            unreadable(pos, to);
            pos = to;
        }
    }
    return int64_t(bytes);
}

}  // namespace engines
