#pragma once
// The disk and partition lists as the pages get them: arrays of maps whose
// sizes are decimal texts.
#include <functional>
#include <string>

#include "platform/kit/value.h"

// Refreshes the pairs and answers the disk maps; undefined when there are none.
kit::value disk_get_disks();
// The partition maps of the last disk list (mounted first, by root path);
// the empty string before any disk list.
kit::value disk_get_parts();
// Both lists on a thread of their own; done(disks, parts) is called there.
void disk_get_disks_parts_async(std::function<void(kit::value, kit::value)> done);

// Asks for the listed disk the page holds by key when it was not asked for
// yet (started with disk images only): the empty string when it can be read
// now, else the code of its refusal.
kit::value disk_ask_access(const std::string& key);

// The first disk list, started with the program so that it runs beside
// WebKit's own start rather than after the page asked for it.
void start_first_disk_list();
// Hands the first disk list to done (at once, or on the listing's thread when
// it ends) and returns true, once. False, leaving done untouched, when no
// first list was started, it was taken already, or devices came or went
// since it started (devices_changed): then the caller lists afresh.
bool take_first_disk_list(std::function<void(kit::value, kit::value)>& done, bool devices_changed);
