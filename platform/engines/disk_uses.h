#pragma once
// A disk object's descriptor is open only while reads need it: the first
// read opens the object's path again (through the one read-only open), and a
// descriptor no read used for a while is closed, so a drive can be mounted,
// repartitioned, detached or pulled while the program runs. An object that
// finds another file or medium at its path on reopening is gone: it never
// reads a disk other than the one it was made over.
#include <cstdint>

namespace engines {

struct disk_obj;

// Holds d's descriptor open for the reads of one call.
class disk_use {
public:
    explicit disk_use(const disk_obj* d);
    ~disk_use();
    disk_use(const disk_use&) = delete;
    disk_use& operator=(const disk_use&) = delete;
    // -1 when d cannot be read (never could, refused, or gone).
    int fd() const { return fd_; }

private:
    const disk_obj* d_;
    int fd_ = -1;
};

// d's descriptor when it is open now, held as disk_use holds it; -1 (and
// nothing held) when it is closed. Opens nothing.
int hold_if_open(const disk_obj* d);
void release_hold(const disk_obj* d);

// d was made over fd (or none yet): from now on its descriptor closes when idle.
void adopt_descriptor(disk_obj* d);

// d is destroyed: the closer forgets it.
void forget_descriptor(const disk_obj* d);

// How long a descriptor stays open after its last read (tests shorten it).
void set_idle_close_ms(uint32_t ms);

}  // namespace engines
