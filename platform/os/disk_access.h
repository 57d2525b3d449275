#pragma once
// Read-only descriptors of disks the user may not open: the desktop's disk
// service (udisks2, OpenForBackup) hands one out after the desktop's own
// authentication dialog (polkit). The table of descriptors lives in a shared
// library of its own, so the program and every engine library it loads share
// one table; a worker process gets the parent's descriptors by inheritance.
// Nothing here opens anything for writing.
#include <mutex>
#include <string>
#include <vector>

namespace os {

// Opens path for reading: open(O_RDONLY) first; when the system refuses that
// (EACCES, EPERM), a copy of the table's descriptor for path, asked of the
// disk service first when requests are allowed and path was not refused
// before. The caller owns and closes the result (close-on-exec); -1 with
// errno set when there is none.
int open_disk_read_only(const std::string& path);

// Lets this process ask the disk service (the desktop program does; the
// worker and the tests of the engines do not). Off by default.
void allow_disk_access_requests(bool allow);

struct disk_access_result {
    bool granted = true;  // false when the authority refused or could not ask
    std::string reason;   // why, for the user; empty when granted
};

// Asks the disk service for every path that open() refuses and keeps the
// descriptors for the run. Stops at the first refusal of the authority (a
// dismissed dialog, no authentication agent, no disk service); a device the
// service cannot open (no medium) is skipped as open() would skip it.
// Blocks while the authentication dialog is up.
disk_access_result request_disk_access(const std::vector<std::string>& paths);

// The reason of the last refusal of the authority; empty when none.
std::string disk_access_refusal();

// What a child process needs to read path through the table: the parent's
// descriptor (to be inherited at the same number) and the environment entry
// that names it. fd -1 and an empty entry when path needs none.
struct disk_handover {
    int fd = -1;
    std::string environment;
};
disk_handover disk_handover_for(const std::string& path);

// Several handovers in one environment entry; empty when none is needed.
std::string disk_handover_environment(const std::vector<disk_handover>& handovers);

// The inherited descriptors an environment entry names (parent side: which
// descriptors a child must keep). Entries that do not parse are left out.
std::vector<int> disk_handover_descriptors(const std::string& environment_entry);

inline constexpr const char* disk_descriptors_environment = "RESTOMEL_DISK_FDS";
// "session" points the requests at the session bus (tests); default: system bus.
inline constexpr const char* disk_service_bus_environment = "RESTOMEL_UDISKS_BUS";

// Held around reads of path that move a descriptor's file offset (libblkid
// seeks, then reads): copies of a table descriptor share one open file, and
// so one offset, across threads and with the worker. One per path: a read
// that hangs on one disk holds no other disk's reads.
std::mutex& disk_offset_mutex(const std::string& path);

}  // namespace os
