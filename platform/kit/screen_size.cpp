/*
 * Asks GDK for the height of a monitor's work area, which leaves out desktop panels.
 */
#include "platform/kit/screen_size.h"

#include <gdk/gdk.h>

namespace kit {

int screen_height() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 0;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor, so the first one stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return 0;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area.height;
}

}  // namespace kit
