#pragma once
// The start-up question whether this user may read the machine's disks:
// root and the disk group may; anyone else is asked through the desktop's
// disk service, and the answer with its reason is kept for the pages.
#include <string>

// True when the machine's disks can be read, asking the disk service for
// those open() refuses. On the UI thread the application loop keeps running
// while the authentication dialog is up.
bool ask_for_disk_access();

// Why the last ask was refused; empty when it was not.
std::string disk_access_refusal_text();
