#pragma once
// The disk engine libraries' interface: the two exported function
// tables and the records and lists they pass. Declared once here, shared by the
// engine libraries (platform/engines) and the program's loader.
// Plain C layout: the tables cross a shared-library boundary.
#include <cstddef>
#include <cstdint>

extern "C" {

// Lists are chains of nodes {item, spare word, next}; a null next ends them.
struct engine_list_node {
    void* item;
    void* spare;
    engine_list_node* next;
};

struct engine_disk;
// Reads bytes at a disk offset; bytes read, 0 or less on failure. Thread-safe.
// Stops at the first sector that cannot be read (a short count).
typedef int64_t (*engine_disk_read_fn)(engine_disk* disk, void* buffer, uint32_t bytes, uint64_t offset);
// Reads past bad sectors: every readable sector of the range is delivered,
// unreadable ones are zero-filled and their bytes added to *unreadable (when
// given). Bytes delivered, clipped to the disk; -1 when the disk no longer
// answers at all. Thread-safe.
typedef int64_t (*engine_disk_read_all_fn)(engine_disk* disk, void* buffer, uint32_t bytes, uint64_t offset,
                                           uint64_t* unreadable);

// What reading a disk has met since it was opened; counts only grow, so a
// scan compares a copy taken at its start with one taken at its end.
struct engine_read_faults {
    uint64_t bad_sectors;  // distinct 512-byte sectors found unreadable
    uint64_t gone;         // 1 once the disk stopped answering altogether
    int64_t last_error;    // errno of the last failed read, 0 when none
};
typedef void (*engine_disk_faults_fn)(const engine_disk* disk, engine_read_faults* out);

// What a disk object reads, so the program can find the same source in
// another library's lists whatever position or path names it there.
struct engine_disk_identity {
    uint64_t dev, ino, rdev;  // fstat of the descriptor the library reads
    uint64_t seq;             // block devices: the kernel's media sequence, else 0
    uint64_t base;            // byte offset of this disk inside that file or device
};

// The program keeps a 416-byte copy of this record and calls read
// with the copy: everything read needs stays inside the record.
struct engine_disk {
    uint64_t size;
    const char* device_path;  // "/dev/sda", an image path, or "\\.\C:" for a volume
    const char* name;
    engine_disk_read_fn read;
    void* impl;  // the library's own disk object (opaque)
    engine_disk_identity identity;
    engine_disk_read_all_fn read_all;
    engine_disk_faults_fn faults;
    uint32_t flags;  // ENGINE_DISK_* bits, fixed for the life of the record
    uint8_t reserved[416 - 40 - sizeof(engine_disk_identity) - 2 * sizeof(void*) - sizeof(uint32_t)];
};
static_assert(sizeof(engine_disk) == 416, "engine_disk is copied as 416 bytes");

enum : uint32_t {
    // The disk did not answer within the probe bound when it was listed: it
    // is listed by its path, reads nothing and has no partitions.
    ENGINE_DISK_NOT_RESPONDING = 1,
    // This user may not read the disk (refused, or not asked for yet): it is
    // listed by its path, reads nothing and has no partitions; the program
    // asks the disk-access library why.
    ENGINE_DISK_NO_ACCESS = 2,
};

// Partition kinds.
enum : int32_t {
    ENGINE_KIND_NONE = 0,
    ENGINE_KIND_EXFAT = 5,
    ENGINE_KIND_FAT12 = 10,
    ENGINE_KIND_FAT16 = 11,
    ENGINE_KIND_FAT32 = 12,
    ENGINE_KIND_NTFS = 34,
};

// What helper slot 14 says the carver is doing; the pages name them too
// (js/scan_modes.js).
enum : int32_t {
    ENGINE_RAW_STEP_IDLE = 0,     // not started, preparing, or over
    ENGINE_RAW_STEP_CARVING = 2,  // reading the disk for files
};

// Letters of td slot 4: the program lists a partition unless it is 'E' or 'X'.
enum : int32_t {
    ENGINE_LETTER_PARTITION = 'P',  // a partition or volume
    ENGINE_LETTER_WHOLE = 'W',      // the "Whole disk" entry
    ENGINE_LETTER_EXTENDED = 'E',   // an MBR extended container
    ENGINE_LETTER_BAD = 'X',        // outside the disk or empty
};

// The name of a disk's entry for all of itself.
constexpr char ENGINE_WHOLE_DISK_NAME[] = "Whole disk";

struct engine_part {
    char name[128];  // ENGINE_WHOLE_DISK_NAME for the whole disk
    uint64_t start;  // bytes from the disk start
    uint64_t length;
    int32_t kind;
    int32_t letter;  // td slot 4
    void* impl;      // the library's own partition object (opaque)
};

struct engine_entry;
struct part_context;
// Sink: bytes are size * count. Null data stands for that many bytes of the
// file that could not be read (bad sectors): the sink puts zeros in their
// place, counts them as unreadable, and answers as if it had taken them.
typedef uint32_t (*engine_sink_fn)(const void* data, uint32_t size, uint32_t count, void* user1, void* user2);
typedef int32_t (*engine_list_dir_fn)(engine_disk* disk, engine_part* part, part_context* ctx, uint32_t folder_id,
                                      engine_entry* head);
typedef int32_t (*engine_read_file_fn)(engine_disk* disk, engine_part* part, part_context* ctx, engine_entry* entry,
                                       engine_sink_fn sink, void* user1, void* user2);

// An object whose word 2 is the payload: the volume object (word 2 the volume
// handle) and the result of td slot 16 (word 2 the UTF-16 path).
struct engine_object {
    void* word0;
    void* word1;
    void* word2;
};

#pragma pack(push, 4)
struct part_context {
    char16_t folder_path[512];
    uint32_t root_id;
    uint32_t scan_flag;  // set to 1 by the program before a file-system scan
    engine_list_dir_fn list_dir;
    engine_read_file_fn read_file;
    engine_object* volume;
    uint8_t reserved[12];
};
#pragma pack(pop)
static_assert(sizeof(part_context) == 1068, "part_context is 1068 bytes");

// Directory entry; list_dir appends entries to a circular list whose head is a
// bare {next, previous}. Entries stay valid for the life of the volume.
struct engine_entry {
    engine_entry* next;
    engine_entry* prev;
    char16_t* name;  // FAT: UTF-16; exFAT: UTF-8 bytes in a 512-byte buffer;
                     // NTFS callback: the path text "./dir/name" or "folder/name" for orphans
    uint32_t id;
    uint32_t mode;  // 0x4000 under 0xF000: folder
    uint64_t size;
    int32_t times[3];  // created, modified (shown), accessed; seconds since 1970 UTC
                       // (FAT, exFAT: the stored wall clock counted as UTC)
    uint8_t flags;     // bit 0: deleted
};
enum : uint32_t { ENGINE_MODE_DIR = 0x41ed, ENGINE_MODE_FILE = 0x81a4 };
enum : uint8_t { ENGINE_FLAG_DELETED = 1 };

// Raw hits of the deep scan.
struct engine_run {
    engine_run* next;
    engine_run* prev;
    uint64_t first;
    uint64_t last;
    uint32_t used;
};
struct engine_raw_hit {
    char name[2048];
    engine_run* runs;
    uint32_t time;
    uint64_t size;
    const char* ext;
};
struct engine_kind_entry {
    const void* kind;  // record whose first member is the kind's name (const char*)
    uint32_t enabled;
};

typedef void (*engine_fat_cb)(engine_entry* entry, part_context* ctx);
typedef void (*engine_ntfs_cb)(engine_entry* entry);
typedef void (*engine_aux_cb)(void);
typedef void (*engine_raw_cb)(engine_raw_hit* hit);

// never_called_N: a slot the program never calls; it holds the place so that
// every function keeps its index.
struct td_func_tbl_t {
    engine_list_node* (*list_disks)();                                              // 0
    engine_list_node* (*list_volumes)(int32_t a, int32_t b);                        // 1
    int32_t (*prepare_disk)(engine_disk* disk);                                     // 2
    void* never_called_3;                                                           // 3
    int32_t (*part_letter)(engine_part* part);                                      // 4
    int32_t (*open_part)(engine_disk* disk, engine_part* part, part_context* ctx);  // 5
    int32_t (*ntfs_after_root)(part_context* ctx, engine_entry* root_listing);      // 6
    void (*set_fat_callback)(engine_fat_cb cb);                                     // 7
    void (*set_ntfs_callback)(engine_ntfs_cb cb, engine_aux_cb aux);                // 8
    void* never_called_9;                                                           // 9
    void (*stop_scan)();                                                            // 10
    int64_t (*read_by_ref)(void* volume, uint64_t file_ref, engine_sink_fn sink, uint64_t length,
                           void* sink_ctx);                            // 11
    uint64_t (*progress_total)();                                      // 12
    uint64_t (*progress_done)();                                       // 13
    int32_t (*fs_scan)();                                              // 14
    void* never_called_15;                                             // 15
    engine_object* (*folder_path)(void* volume, uint64_t parent_ref);  // 16
};
static_assert(sizeof(td_func_tbl_t) == 17 * sizeof(void*), "17 slots");

struct vfile_tbl_t;  // the program's file-like callback table (vfile_api.h)

// never_called_N as in td_func_tbl_t.
struct helper_func_tbl_t {
    void* never_called_0;
    void* never_called_1;
    void* never_called_2;
    engine_list_node* (*list_parts)(engine_disk* disk);  // 3
    void* never_called_4;
    int32_t (*init)();                                            // 5
    int32_t (*raw_target)(engine_disk* disk, engine_part* part);  // 6
    void* never_called_7;
    void (*set_raw_callback)(engine_raw_cb cb, engine_aux_cb aux);  // 8
    void (*raw_stop)();                                             // 9
    // A second raw-hit callback pair; the program gives it no-ops.
    void (*set_secondary_raw_callback)(engine_raw_cb cb, engine_aux_cb aux);  // 10
    void (*set_vfile)(const vfile_tbl_t* tbl);                                // 11
    uint64_t (*raw_total)();                                                  // 12
    uint64_t (*raw_done)();                                                   // 13
    int32_t (*raw_step)();                                                    // 14
    int32_t (*raw_scan)();                                                    // 15
    void* never_called_16;
    void* never_called_17;
    void* never_called_18;
    engine_kind_entry* (*kinds)();  // 19
};
static_assert(sizeof(helper_func_tbl_t) == 20 * sizeof(void*), "20 slots");

// The exports: each takes 0 and returns its table by value.
typedef td_func_tbl_t (*td_export_fn)(int32_t);
typedef helper_func_tbl_t (*helper_export_fn)(int32_t);
#define ENGINE_TD_EXPORT "_bbb9e65a"
#define ENGINE_HELPER_EXPORT "_c8bbfa2a"

// Extra export of the engine libraries (beside the two tables): adds a disk image
// to their lists; the program hands over its own images this way, as do tools
// and tests that load the libraries directly.
typedef void (*engine_add_image_fn)(const char* path);
#define ENGINE_ADD_IMAGE_EXPORT "restomel_engine_add_image"

// Opens the disk or image at path by itself, listing no other disk; its
// partitions come from helper slot 3 as for a listed disk. nullptr when it
// cannot be opened.
typedef engine_disk* (*engine_open_disk_fn)(const char* path);
#define ENGINE_OPEN_DISK_EXPORT "restomel_engine_open_disk"

// What an NTFS file record holds now, for telling a file the journal saw
// deleted from one that still lives under its reference.
struct engine_ntfs_record {
    uint32_t in_use;    // the record is allocated
    uint32_t sequence;  // the record header's sequence number
    uint32_t folder;    // the record is a directory
    uint64_t size;      // bytes of its unnamed $DATA
};
// Fills out for record number `record` of the volume (td slot 16's volume
// handle); 0 when read, -1 when the record cannot be read.
typedef int32_t (*engine_ntfs_record_fn)(void* volume, uint64_t record, engine_ntfs_record* out);
#define ENGINE_NTFS_RECORD_EXPORT "restomel_engine_ntfs_record"
// 1 when the live folder `folder` holds an allocated entry named name (UTF-16,
// NUL-terminated, compared without ASCII case as NTFS does), 0 when it does
// not or the folder is not live, -1 when the folder cannot be read.
typedef int32_t (*engine_ntfs_live_name_fn)(void* volume, uint64_t folder, const char16_t* name);
#define ENGINE_NTFS_LIVE_NAME_EXPORT "restomel_engine_ntfs_live_name"
}
