#pragma once
// Disk and partition objects of one engine library. They live as long as the
// process and keep their identity across refreshes (keyed by device path and
// byte range), so records the program copied stay usable.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engines/engine_api.h"
#include "platform/engines/sector_reads.h"

namespace engines {

class fs_volume;

struct disk_obj;

struct part_obj {
    engine_part rec{};
    disk_obj* disk = nullptr;
    std::mutex volume_mu;               // guards volume creation
    std::unique_ptr<fs_volume> volume;  // opened by td slot 5, kept
};

struct disk_obj {
    engine_disk rec{};
    std::string key;
    std::string path;         // the file opened for reads
    std::string device_text;  // what rec.device_path shows
    std::string name;
    // Open while reads use it (disk_uses.h); guarded by fd_mu.
    mutable std::mutex fd_mu;
    mutable int fd = -1;
    mutable int users = 0;
    mutable int64_t idle_since_ms = 0;  // steady clock, when users last fell to 0
    bool reopenable = false;            // made over a path it may open again (not an unread card)
    // What fd was opened on, to notice a file or medium replaced at path.
    dev_t st_dev = 0;
    ino_t st_ino = 0;
    dev_t st_rdev = 0;
    std::string diskseq;
    uint64_t base = 0;  // byte offset of this disk inside path (volumes)
    uint64_t size = 0;
    bool volume = false;  // a volume of the drive table (td slot 1)
    int kind = 0;         // volumes: the file-system kind
    // What reads met (engine_read_faults); shared by every reader of the object.
    mutable std::atomic<uint64_t> bad_sectors{0};
    mutable std::atomic<bool> gone{false};
    mutable std::atomic<int> last_error{0};
    mutable read_record reads;  // what reads past errors learnt (guards itself)
    std::mutex parts_mu;        // guards parts (helper slot 3 may run on several threads)
    std::vector<std::unique_ptr<part_obj>> parts;

    disk_obj() = default;
    disk_obj(const disk_obj&) = delete;
    disk_obj& operator=(const disk_obj&) = delete;
    ~disk_obj();
};

// The kernel's count of media a block device has held; empty when unknown.
std::string diskseq_of(dev_t rdev);

// td slot 0 and 1 and helper slot 3.
engine_list_node* list_disks();
engine_list_node* list_volumes();
engine_list_node* list_parts(engine_disk* disk);

// The disk or image at path alone, without listing any other (the program
// opens the source of its results this way); the object lives as long as
// the process. nullptr when it cannot be opened.
engine_disk* open_disk(const std::string& path);

// The disk images the program lists (restomel_engine_add_image).
void add_image(const std::string& path);

// A chain of nodes over items; the nodes are kept for the process's life
// (the program may still walk an older chain on another thread).
engine_list_node* make_chain(const std::vector<void*>& items);

}  // namespace engines
