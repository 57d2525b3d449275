#pragma once
// The output side of a recovery: folders made and opened below the user's
// folder without following links, files written under temporary names and
// named without ever replacing one, free space, and the test that keeps the
// output off the disk recovered from.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "main/recovery/recovery_paths.h"

// An open descriptor, closed with the object.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();
    int get() const { return fd_; }
    int release();
    // Closes now; the errno of a failed close, else 0.
    int close();

private:
    int fd_ = -1;
};

// Opens the plan's folder, making the missing ones. The user's folder is
// made and opened as given; every folder below it is made and opened
// relative to its parent without following links. A folder that exists as a
// file is replaced by its name with '$' added. errno on failure.
struct opened_folder {
    unique_fd fd;
    int error = 0;
};
opened_folder open_output_folder(const output_plan& plan);
// The two steps of open_output_folder: the user's folder (absolute), made
// when missing and reached through links as given; and one folder below an
// open parent, made when missing, never through a link.
opened_folder open_user_folder(const std::string& root);
opened_folder open_folder_below(int parent_fd, const std::string& name);

// A copy is written under a temporary name and takes its own only once it is
// whole, so a run killed mid-copy never leaves a part passing for a file.
struct created_file {
    unique_fd fd;
    std::string name;  // the name actually created
    int error = 0;
};
// Creates a new hidden file for a copy to be named name: ".name.<hex>.partial",
// cut to fit. An existing file is never opened. errno on failure.
created_file create_temporary_file(int folder_fd, const std::string& name);

// Gives the file at temp in the folder the name, or the first free clash name
// (stem（n）.ext), never replacing a file, not even where the file system
// refuses an atomic no-replace rename. The name taken, or errno. Without
// clash names only name itself is tried: EEXIST when it is taken.
struct claimed_name {
    std::string name;
    int error = 0;
};
claimed_name claim_output_name(int folder_fd, const std::string& temp, const std::string& name,
                               bool clash_names = true);

// Free bytes for this user on the folder's file system; 0 when unknown.
uint64_t folder_free_bytes(int folder_fd);
// True when size bytes fit with the 10 MiB margin.
bool has_room_for(uint64_t free_bytes, uint64_t size);

// The device of the folder, or of its nearest existing parent; false when
// none can be found.
bool folder_device(const std::string& folder, dev_t& device);

// Whether a file system on device (a device number of a mounted volume) lies
// within bytes [start, start + length) of the disk at disk_path, by the
// kernel's partition and loop-device facts. A length of 0 reaches to the end.
bool device_within(dev_t device, const std::string& disk_path, uint64_t start, uint64_t length);

// Whether the folder's storage cannot be told apart from bytes
// [start, start + length) of the disk (device or image) at disk_path: its
// block device within the range, or a mount whose source or FUSE driver
// holds that disk, an image by its inode whatever path reaches it.
bool output_on_disk_range(const std::string& folder, const std::string& disk_path, uint64_t start, uint64_t length);

struct part_t;
// Whether the folder lies on the partition (or, for a whole-disk entry, on
// any partition of the disk) that part reads from.
bool output_on_partition(const std::string& folder, const part_t& part);
// Whether the folder lies on the file system that holds a live file.
bool output_on_file_system_of(const std::string& folder, const std::string& native_file);
