#pragma once
// The driver processes behind FUSE mounts and the files they read from.
#include <sys/types.h>

#include <vector>

#include "platform/os/file_identity.h"

namespace os {

// The regular files and block devices held open by the process(es) serving
// the FUSE mount whose device number is device. A FUSE mount's source text
// is whatever its driver chose to show, so the driver's open files are the
// only sure account of what it reads and writes.
//
// The kernel tells which mount a /dev/fuse descriptor serves (the
// "fuse_connection" line of its fdinfo). Where it does not, a driver whose
// command line names a folder on the mount is taken as its server; failing
// that, every driver that names no other mount is, as the mount cannot be
// told apart from theirs.
std::vector<file_identity> fuse_daemon_files(dev_t device);

}  // namespace os
