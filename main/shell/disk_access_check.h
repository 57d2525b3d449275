#pragma once
// The start-up question whether this user may read the machine's disks:
// root and the disk group may; anyone else is asked through the desktop's
// disk service, and the answer with its reason is kept for the pages.
#include <string>

#include "platform/os/disk_access.h"

// True when any of the machine's disks can be read (or none was refused),
// asking the disk service for each disk open() refuses. On the UI thread the
// application loop keeps running while the authentication dialog is up.
bool ask_for_disk_access();

// Asks for the one disk at path when it was not asked for yet (started with
// disk images only, the user picked it), the same way; its state after.
os::disk_access_state ask_for_one_disk(const std::string& path);

// Why the first refused disk was refused; empty when none was.
std::string disk_access_refusal_text();
