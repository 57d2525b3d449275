#pragma once
// One engine library pair: its two function tables, and its disks and
// partitions enriched with the volume facts of the drive table.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/engines/engine_api.h"
#include "platform/os/drive_table.h"

struct part_t {
    int index = 0;
    int disk_index = 0;
    engine_disk* disk = nullptr;  // owned by the engine library, stable for the process
    engine_part* part = nullptr;
    std::u16string label;
    std::u16string root_path;  // letter form, "C:\"; empty for the whole-disk entry
    bool valid = false;
    int drive_type = 0;
    uint64_t free_bytes = 0;
    std::optional<uint64_t> unmounted_used;  // read from the file system when not mounted
    bool mounted = false;
    std::string mount_point;  // where the volume is mounted here, empty when not
    part_context context{};   // filled by td slot 5
    int open_status = -1;     // result of the last slot-5 call; 0 is open
    bool encrypted = false;
    bool unlocked = true;
    bool noname = false;
};

// True for a disk's entry for all of itself.
bool is_whole_disk(const part_t& p);

struct disk_t {
    int index = 0;
    engine_disk engine{};  // a copy: its read function works on the copy
    bool removable = false;
    std::vector<std::shared_ptr<part_t>> parts;
    bool encrypted = false;
    // The disk did not answer within the probe bound: it has no partitions
    // (nothing of it can be scanned) until a later list finds it answering.
    bool not_responding = false;
    // This user may not read the disk: why, as a short code of the pages'
    // language tables (os::disk_refusal_code); empty when it can be read.
    std::string no_access;
};

// The lists of one refresh. Entries handed out stay valid while their
// holders keep them, whatever later refreshes do.
struct disk_snapshot {
    std::vector<disk_t> disks;
    std::vector<std::shared_ptr<part_t>> parts;  // the flat list of volumes
};

class disk_engine {
public:
    // Library names without "lib" and ".so"; both are loaded from the
    // program's own folder.
    disk_engine(std::string engine_name, std::string helper_name);
    disk_engine(const disk_engine&) = delete;
    disk_engine& operator=(const disk_engine&) = delete;

    bool loaded() const { return loaded_; }
    const td_func_tbl_t& td() const { return td_; }
    const helper_func_tbl_t& helper() const { return helper_; }

    // Rebuilds the lists; returns the new snapshot.
    std::shared_ptr<const disk_snapshot> refresh();
    // Waits up to limit while a refresh runs; false when one still runs.
    bool wait_refreshed(std::chrono::milliseconds limit);
    // The partitions of the disk or image at path, opened by itself: no
    // other disk is listed or read. Entries carry no list indexes (-1) and
    // no drive-table facts; empty when path cannot be opened.
    std::vector<std::shared_ptr<part_t>> open_alone(const std::string& path);
    std::shared_ptr<const disk_snapshot> snapshot() const;
    // An NTFS volume's record now (volume: td slot 16's handle); nothing when
    // the library lacks the export or the record cannot be read.
    std::optional<engine_ntfs_record> ntfs_record(void* volume, uint64_t record) const;
    // 1 when the live folder holds an allocated entry of that name, 0 when
    // not, -1 when unknown.
    int ntfs_live_name(void* volume, uint64_t folder, const std::u16string& name) const;
    // nullptr when not loaded or an index is out of range.
    std::shared_ptr<part_t> get_part(int disk_index, int part_index) const;
    // Opens the partition through td slot 5 unless it is open; the result.
    int open(part_t& p);

    // Serialises slot 11 and keeps the volume it was last given.
    std::mutex read_mutex;
    engine_object* current_volume = nullptr;

private:
    // `mismatch` is set when a volume's letter names another volume in the
    // program's drive table than in the library's (the tables were built apart).
    // `answered` is cleared when the library gives no partitions at all (the
    // disk did not answer in time).
    // `table` is the program's drive table, one for the whole pass.
    std::vector<std::shared_ptr<part_t>> list_parts(engine_disk* disk, int disk_index, bool whole_disk,
                                                    const std::vector<std::shared_ptr<part_t>>& flat,
                                                    const std::vector<os::drive>& table, bool& mismatch,
                                                    bool& answered);
    std::shared_ptr<disk_snapshot> list_once(bool& mismatch);

    bool loaded_ = false;
    td_func_tbl_t td_{};
    helper_func_tbl_t helper_{};
    engine_add_image_fn add_image_[2] = {nullptr, nullptr};
    engine_open_disk_fn open_disk_ = nullptr;
    engine_ntfs_record_fn ntfs_record_ = nullptr;
    engine_ntfs_live_name_fn ntfs_live_name_ = nullptr;
    void* engine_module_ = nullptr;
    void* helper_module_ = nullptr;
    std::string engine_name_, helper_name_;

    mutable std::mutex snapshot_mutex_;  // guards snapshot_
    std::shared_ptr<const disk_snapshot> snapshot_ = std::make_shared<disk_snapshot>();
    int refreshing_ = 0;  // refreshes under way; guarded by snapshot_mutex_
    std::condition_variable refreshed_;
    std::mutex open_mutex_;  // guards every part_t's context and open_status
};

// The letter of a volume device path "\\.\C:" ("C"), or empty.
std::u16string device_path_drive(const char* device_path);
