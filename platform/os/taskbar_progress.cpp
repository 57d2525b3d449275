#include "platform/os/taskbar_progress.h"

#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr const char* app_uri = "application://restomel.desktop";
constexpr const char* object_path = "/com/canonical/unity/launcherentry/restomel";

// Only where a session bus is known to run: asking GLib for one otherwise
// may start a bus daemon of its own.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::mutex bus_mutex;  // guards bus; UI thread in practice
// A connection of our own: the shared one would end the program when the
// bus goes away, and would be handed out again after it closed.
GDBusConnection* bus = nullptr;

GDBusConnection* session_bus() {
    std::lock_guard lock(bus_mutex);
    if (bus && g_dbus_connection_is_closed(bus)) g_clear_object(&bus);
    if (!bus && session_bus_known()) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            bus = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!bus) {
            spdlog::debug("no session bus for the taskbar progress: {}", error ? error->message : "");
            g_clear_error(&error);
        }
    }
    return bus;
}

}  // namespace

void set_taskbar_progress(int percent) {
    GDBusConnection* connection = session_bus();
    if (!connection) return;
    const int p = std::clamp(percent, 0, 100);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(p / 100.0));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(p > 0));
    // Queued on the connection: the caller does not wait for the bus.
    g_dbus_connection_emit_signal(connection, nullptr, object_path, "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri, &properties), nullptr);
}
