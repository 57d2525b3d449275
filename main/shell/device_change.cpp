/*
 * Turns udev events on block devices into at most one pending notice for the page. The GLib loop
 * calls the readable handler, which drains the monitor, maps each action and passes it on; the
 * first arrival or removal raises device_changed and calls the script callback. Further events
 * stay silent until native_new_device_changed lowers the flag, so a page that never calls it hears
 * of one change only.
 */
#include "main/shell/device_change.h"

#include <glib-unix.h>
#include <glib.h>
#include <libudev.h>

#include <cstring>

#include "main/shell/frame.h"

void notify_device_change(frame& f, device_event event) {
    if (event == device_event::other) return;
    // The exchange tests and raises the flag in one step. It is raised even with no callback set,
    // so a page can still find the change by polling.
    if (f.device_changed.exchange(true)) return;
    if (f.device_change_callback.is_function()) f.device_change_callback.call_with({});
}

device_event device_event_of_action(const char* action) {
    if (action == nullptr) return device_event::other;
    if (std::strcmp(action, "add") == 0) return device_event::arrival;
    if (std::strcmp(action, "remove") == 0) return device_event::removal;
    return device_event::other;
}

namespace {

struct device_monitor {
    frame* window;
    udev* context;
    udev_monitor* monitor;
};

gboolean on_monitor_readable(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<device_monitor*>(data);
    // Take every queued event so the source does not fire again for them.
    while (udev_device* device = udev_monitor_receive_device(watch->monitor)) {
        // The action text belongs to the device, so it is turned into an event before the unref
        // frees it.
        device_event event = device_event_of_action(udev_device_get_action(device));
        udev_device_unref(device);
        notify_device_change(*watch->window, event);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool start_device_monitor(frame& f) {
    udev* context = udev_new();
    if (context == nullptr) return false;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        // The monitor is null when its creation was what failed; the context exists on every path
        // here.
        if (monitor != nullptr) udev_monitor_unref(monitor);
        udev_unref(context);
        return false;
    }
    int fd = udev_monitor_get_fd(monitor);
    // Non-blocking, so draining the queue in the callback never stalls the UI loop.
    g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    // Lives as long as the process, like the window it reports to.
    auto* watch = new device_monitor{&f, context, monitor};
    g_unix_fd_add(fd, G_IO_IN, on_monitor_readable, watch);
    return true;
}

kit::value native_on_device_change(frame& f, const std::vector<kit::value>& args) {
    // A call without arguments drops the callback.
    f.device_change_callback = args.empty() ? kit::value() : args[0];
    return kit::value::boolean(true);
}

kit::value native_try_device_changed(frame& f, const std::vector<kit::value>&) {
    return kit::value::boolean(f.device_changed.load());
}

kit::value native_new_device_changed(frame& f, const std::vector<kit::value>&) {
    return kit::value::boolean(f.device_changed.exchange(false));
}
