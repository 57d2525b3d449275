#pragma once
// What a mounted file system reads from, told by identity rather than by
// the texts of the mount table.
#include <sys/types.h>

#include <vector>

#include "platform/os/file_identity.h"

namespace os {

// The files and block devices behind the file system of device (the st_dev
// of a path on it): the block device itself, what its mount source names
// when that is a file or a device, and for a FUSE mount whatever its driver
// process holds open. Empty for a file system backed by none of these
// (tmpfs, a network share).
std::vector<file_identity> mount_backings(dev_t device);

}  // namespace os
