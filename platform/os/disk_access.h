#pragma once
// Read-only descriptors of disks the user may not open: the desktop's disk
// service (udisks2, Block.OpenDevice "r", without O_EXCL, so a mounted disk
// opens too) hands one out after the desktop's own authentication dialog
// (polkit). Nothing here opens anything for writing.
//
// The rule for descriptors: a descriptor lives as long as the work that
// opened it, and the process keeps none at idle, so any drive can be mounted
// or repartitioned while the program runs. What is kept instead is the
// decision per disk (by identity: device number and media sequence): granted,
// or refused and why. A refused disk is never asked for again in the run; a
// granted one is asked of the service again when work reopens it, which
// raises no dialog while the desktop remembers the authentication. So that
// relisting does not reopen unchanged disks (and ask again once the desktop
// has forgotten), the disk list keeps what it learnt from a granted disk by
// the same identity (disk_identity). The decisions live in a shared library
// of their own, so the program and every engine library it loads share them;
// a worker process gets the descriptors it needs by inheritance.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os {

// Why a disk cannot be read; none when it can.
enum class disk_refusal {
    none = 0,
    policy,        // the system's rules do not let this user read the disk
    auth_failed,   // the authentication was not passed (a wrong password)
    dismissed,     // the user cancelled the authentication dialog
    no_agent,      // no authentication agent of the desktop answered
    no_authority,  // the authority (polkitd) is missing or failed
    no_service,    // the disk service (udisks2) is missing or failed
    untrusted,     // the service handed a descriptor open for writing or of another device
    not_asked,     // started with disk images only: asked for once work needs it
    failed,        // the service could not open the device
};

// A short stable name of the refusal, for the pages' language tables.
const char* disk_refusal_code(disk_refusal why);

// When this process asks the disk service. Off by default (the worker and
// the tests of the engines never ask).
enum class disk_requests {
    never,
    for_work,  // only when a disk is read for work, not when disks are listed
    always,
};
void allow_disk_access_requests(disk_requests when);
disk_requests disk_access_requests();

// Opens path for reading: open(O_RDONLY) first; when the system refuses that
// (EACCES, EPERM), a descriptor from the disk service, asked for unless the
// disk was refused before in the run or requests are not allowed (listing
// false: the read is for work, not a listing). The caller owns and closes
// the result (close-on-exec); -1 with errno set when there is none.
int open_disk_read_only(const std::string& path, bool listing = false);

// What was decided for the disk now at path. decided is false when open()
// reads it, or nobody asked yet.
struct disk_access_state {
    bool decided = false;
    bool granted = false;
    disk_refusal why = disk_refusal::none;
    std::string reason;  // for the log and the administrator tip; empty when granted
};
disk_access_state disk_access_of(const std::string& path);

// True when path is a disk this user opens only through the disk service's
// grant (open() refuses it).
bool disk_needs_grant(const std::string& path);

// The identity the decisions and the listing's caches are kept by: device
// number, media sequence, and the partitions and udev record the kernel shows
// (a repartitioned or reformatted disk is another). Empty when path is not a
// block device. Reads only sysfs and /run/udev, never the disk.
std::string disk_identity(const std::string& path);

struct disk_access_result {
    bool granted = true;  // false when none of the disks can be read and one was refused
    std::string reason;   // the first refusal, for the user; empty when granted
};

// Asks the disk service, one disk at a time, for every path that open()
// refuses and was not decided before. Each disk is decided on its own; once
// the user cancelled a dialog, the rest are asked only where no dialog is
// needed. A device the service cannot open (no medium) is skipped as open()
// would skip it. Blocks while the authentication dialog is up. Keeps no
// descriptor.
disk_access_result request_disk_access(const std::vector<std::string>& paths);

// The reason of the first refusal of the run; empty when none.
std::string disk_access_refusal();

// What a child process needs to read path through a grant: a descriptor (to
// be inherited at the same number; closed when the last copy of the handover
// is dropped, so keep it until the child started) and the environment entry
// that names it. fd -1 and an empty entry when path needs none.
struct disk_handover {
    int fd = -1;
    std::string environment;
    std::shared_ptr<void> keeps;  // owns fd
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
// seeks, then reads): copies of an inherited descriptor share one open file,
// and so one offset, across threads and with the parent. One per path: a
// read that hangs on one disk holds no other disk's reads.
std::mutex& disk_offset_mutex(const std::string& path);

}  // namespace os
