#pragma once
// One file system of a partition, read through The Sleuth Kit over the
// partition's byte range only. Directory listings with deleted entries (FAT,
// exFAT, NTFS), reads by entry id (deleted FAT/exFAT chains by the contiguous
// guess, as TSK and peers do), and for NTFS the deleted-record scan with path
// resolution, reads by file reference and folder paths by reference.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engines/bad_span_set.h"
#include "platform/engines/engine_api.h"
#include "platform/engines/engine_disks.h"
#include "platform/engines/volume_copies.h"

struct TSK_FS_INFO;
struct TSK_IMG_INFO;

namespace engines {

// A deleted NTFS record as the scan reports it.
struct ntfs_deleted {
    uint64_t inum = 0;
    std::string path;  // "./a/b.txt" when rooted, "$OrphanFiles/..." otherwise
    bool dir = false;
    uint64_t size = 0;
    int64_t crtime = 0, mtime = 0, atime = 0;
};

// What an NTFS file record holds now.
struct ntfs_record_facts {
    bool in_use = false;
    uint32_t seq = 0;
    bool dir = false;
    uint64_t size = 0;  // of the unnamed $DATA
};

class fs_volume {
public:
    // Reads go through read(offset, buffer, bytes, bad) inside [0, length),
    // past bad sectors as disk_read_all does: unreadable bytes zero-filled and
    // appended to bad (volume offsets); -1 when the disk no longer answers.
    using reader = std::function<int64_t(uint64_t, void*, uint64_t, std::vector<bad_span>*)>;
    static std::unique_ptr<fs_volume> open(reader read, uint64_t length, int kind);
    ~fs_volume();

    int kind() const { return kind_; }
    uint32_t root_id() const;
    engine_object* object() { return &object_; }

    // Appends the entries of a folder to a circular list (head {next, prev}).
    // The entries stay valid for the volume's life. False when the folder
    // cannot be opened.
    bool list_dir(uint64_t folder_id, engine_entry* head);

    // Streams the default data of an entry (or the NTFS $DATA stream named
    // stream) to out, at most limit bytes. Bytes that lie on sectors the disk
    // could not give go to out as null data (that many unreadable bytes), the
    // rest as read; the read goes on past them to the end. Bytes delivered,
    // ending early where the disk stopped answering; -1 when the entry cannot
    // be opened.
    int64_t read(uint64_t id, uint64_t limit, const std::function<bool(const void*, size_t)>& out,
                 const char* stream = nullptr);

    // NTFS: the data a found name stands for: the default data when the name
    // is one of the record's own names, else the named $DATA stream after
    // its last ':' ("file:stream"). -1 when the record has neither.
    int64_t read_named(uint64_t id, std::u16string_view name, uint64_t limit,
                       const std::function<bool(const void*, size_t)>& out);

    // NTFS: every not-in-use file record that has a name, with its path, and
    // each named data stream of a file as "path:stream".
    // on_entry returns false to stop. progress counts records.
    bool scan_deleted(const std::function<bool(const ntfs_deleted&)>& on_entry, const std::atomic<bool>& stop,
                      std::atomic<uint64_t>& total, std::atomic<uint64_t>& done);

    // The volume's unallocated space: its file system's free blocks and
    // whatever of the volume lies past its last block, as maximal byte runs
    // (volume offsets, in order) handed to out. False when the allocation
    // map could not be read whole (a sector of it unreadable, the disk gone)
    // or the walk was stopped: the runs handed out are then not to be trusted.
    bool free_space(const std::function<void(uint64_t first, uint64_t length)>& out, const std::atomic<bool>& stop);

    // NTFS: the folder path of a record ("." for the root, "./a/b" rooted,
    // "$OrphanFiles/b" when the chain breaks). Empty when not a folder or unknown.
    std::string folder_path(uint64_t inum);
    // The same, as an engine object kept for the volume's life (word 2 the
    // UTF-16 path), or null.
    engine_object* folder_path_object(uint64_t inum);

    // NTFS: the record's state as it is now; false when it cannot be read.
    bool record_facts(uint64_t inum, ntfs_record_facts& out);
    // NTFS: 1 when the folder is a live directory whose index holds an
    // allocated entry of that name (ASCII case folded, as TSK compares NTFS
    // names), 0 when not, -1 when the folder cannot be read. Each folder's
    // names are read once per volume.
    int holds_live_name(uint64_t folder, std::u16string_view name);

private:
    fs_volume() = default;
    struct node {
        std::string name;
        uint64_t parent = 0;
        uint32_t parent_seq = 0;
        uint32_t seq = 0;
        bool dir = false;
        bool alloc = false;
        bool loaded = false;
    };
    const node& node_of(uint64_t inum);
    std::string resolve(uint64_t inum, int depth);

    std::mutex mu_;  // guards every TSK call and the caches below
    TSK_IMG_INFO* img_ = nullptr;
    TSK_FS_INFO* fs_ = nullptr;
    void* img_holder_ = nullptr;
    reader read_;
    bad_span_set bad_;      // what img_read could not read nor mend from a copy
    volume_copies copies_;  // set once in open, before TSK reads
    uint64_t length_ = 0;
    int kind_ = 0;
    engine_object object_{};
    std::deque<engine_entry> entries_;         // listed entries
    std::deque<std::vector<char16_t>> names_;  // their names
    std::map<uint64_t, node> nodes_;           // NTFS record cache
    std::map<uint64_t, std::string> paths_;    // resolved folder paths
    std::map<uint64_t, std::pair<engine_object, std::u16string>> path_objects_;
    std::map<uint64_t, std::set<std::u16string>> live_names_;  // folded names of live folders
};

// Reads of the bytes of a disk object from start on, as fs_volume::open
// takes them: bad spans in volume offsets.
fs_volume::reader partition_reader(disk_obj* d, uint64_t start);

// The live volumes of this library, so handles from the program are checked.
bool is_live_volume(const void* handle);

}  // namespace engines
