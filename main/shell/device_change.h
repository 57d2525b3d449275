#pragma once
// Tells the page once that a disk was plugged in or removed, so the home
// page can offer to refresh its disk list. Events come from a udev monitor
// on the block subsystem, watched from the UI loop.
#include <vector>

#include "platform/kit/value.h"

class frame;

enum class device_event { arrival, removal, other };

// UI thread. Arrivals and removals set the frame's device_changed flag and
// call its device_change_callback, unless a change is already pending: all
// changes until the page clears the flag fold into one notification.
void notify_device_change(frame& f, device_event event);

// The udev action text of an event ("add", "remove", ...) as an event.
device_event device_event_of_action(const char* action);

// Starts watching block devices for the life of the process; events reach
// notify_device_change on the UI thread. False when udev cannot be used.
bool start_device_monitor(frame& f);

// Natives of the script function table.
// on_device_change(callback) -> true: keeps the callback, replacing the last.
kit::value native_on_device_change(frame& f, const std::vector<kit::value>& args);
// try_device_changed() -> bool: the pending flag, unchanged.
kit::value native_try_device_changed(frame& f, const std::vector<kit::value>& args);
// new_device_changed() -> bool: the pending flag, which is then cleared.
kit::value native_new_device_changed(frame& f, const std::vector<kit::value>& args);
