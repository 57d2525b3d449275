// Descriptors of disk objects, open while reads use them.
#include "platform/engines/disk_uses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/engines/engine_disks.h"
#include "platform/os/disk_access.h"

namespace engines {
namespace {

std::atomic<uint32_t> idle_close_ms{5000};
constexpr int64_t busy_retry_ms = 500;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One thread per engine library closes what no read used for a while. It
// and its state are never destroyed: reads may still run at exit.
struct closer {
    std::mutex mu;  // guards waiting and started; taken before any object's fd_mu
    std::condition_variable wake;
    std::set<const disk_obj*> waiting;  // open descriptors with no user
    bool started = false;

    void run() {
        std::unique_lock lock(mu);
        for (;;) {
            if (waiting.empty()) {
                wake.wait(lock);
                continue;
            }
            const int64_t now = now_ms(), after = idle_close_ms.load();
            int64_t next = now + after;
            for (auto it = waiting.begin(); it != waiting.end();) {
                const disk_obj* d = *it;
                // An object being opened again may wait on the disk service's
                // dialog: it is looked at next round, nothing waits on it.
                std::unique_lock fd_lock(d->fd_mu, std::try_to_lock);
                if (!fd_lock.owns_lock()) {
                    next = std::min(next, now + busy_retry_ms);
                    ++it;
                    continue;
                }
                if (d->fd < 0 || d->users > 0) {
                    it = waiting.erase(it);
                    continue;
                }
                if (now - d->idle_since_ms < after) {
                    next = std::min(next, d->idle_since_ms + after);
                    ++it;
                    continue;
                }
                ::close(d->fd);
                d->fd = -1;
                {
                    // No read runs (no user), so no retry descriptor is in use.
                    std::lock_guard reads_lock(d->reads.mu);
                    if (d->reads.retry_fd >= 0) ::close(d->reads.retry_fd);
                    d->reads.retry_fd = -1;
                    d->reads.retry_tried = false;
                }
                it = waiting.erase(it);
            }
            if (!waiting.empty()) wake.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(1, next - now_ms())));
        }
    }

    // d's descriptor has no user now. Called without d->fd_mu.
    void idle(const disk_obj* d) {
        std::lock_guard lock(mu);
        waiting.insert(d);
        if (!started) {
            try {
                std::thread([this] { run(); }).detach();
                started = true;
            } catch (const std::system_error&) {
                // No thread: descriptors stay open, as they always did.
            }
        }
        wake.notify_one();
    }
};

closer& the_closer() {
    static closer* c = new closer;
    return *c;
}

// The object's descriptor again: the path opened through the one read-only
// open, and kept only when it names what the object was made over.
int reopen(const disk_obj* d) {
    const int fd = os::open_disk_read_only(d->path);
    if (fd < 0) {
        const int e = errno;
        d->last_error = e;
        if (e == ENOENT || e == ENXIO || e == ENODEV || e == ENOMEDIUM) d->gone = true;
        return -1;
    }
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == d->st_dev && st.st_ino == d->st_ino &&
                      st.st_rdev == d->st_rdev && (!S_ISBLK(st.st_mode) || diskseq_of(st.st_rdev) == d->diskseq);
    if (!same) {
        ::close(fd);
        d->last_error = ENODEV;
        d->gone = true;
        return -1;
    }
    return fd;
}

}  // namespace

disk_use::disk_use(const disk_obj* d) : d_(d) {
    if (!d_) return;
    std::lock_guard lock(d_->fd_mu);
    if (d_->fd < 0 && d_->reopenable && !d_->gone.load()) d_->fd = reopen(d_);
    if (d_->fd < 0) return;
    fd_ = d_->fd;
    ++d_->users;
}

disk_use::~disk_use() {
    if (fd_ >= 0) release_hold(d_);
}

int hold_if_open(const disk_obj* d) {
    std::lock_guard lock(d->fd_mu);
    if (d->fd < 0) return -1;
    ++d->users;
    return d->fd;
}

void release_hold(const disk_obj* d) {
    {
        std::lock_guard lock(d->fd_mu);
        if (--d->users > 0 || !d->reopenable) return;
        d->idle_since_ms = now_ms();
    }
    the_closer().idle(d);
}

void adopt_descriptor(disk_obj* d) {
    {
        std::lock_guard lock(d->fd_mu);
        d->reopenable = true;
        if (d->fd < 0) return;
        d->idle_since_ms = now_ms();
    }
    the_closer().idle(d);
}

void forget_descriptor(const disk_obj* d) {
    closer& c = the_closer();
    std::lock_guard lock(c.mu);
    c.waiting.erase(d);
}

void set_idle_close_ms(uint32_t ms) {
    idle_close_ms = ms;
    closer& c = the_closer();
    std::lock_guard lock(c.mu);
    c.wake.notify_one();
}

}  // namespace engines
