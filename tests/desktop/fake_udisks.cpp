// A stand-in for the desktop's disk service on a test bus: ResolveDevice
// names an object for any path, and OpenForBackup on it either hands a
// descriptor of that path (open(2) as this process, read-only unless told
// otherwise) or answers with the error it was told to give.
//
//   fake_udisks [--grant=PATH ...] [--refuse=ERROR.NAME] [--writable]
// Only the granted paths are opened; --writable opens them for writing, and
// only when they are regular files (never a disk).
// Prints "ready" once it owns its name, and "open PATH" for every
// OpenForBackup it answers; runs until its standard input closes.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string refuse_with;
std::vector<std::string> granted;
bool writable = false;
std::map<std::string, std::string> object_paths;  // object -> device path; main loop only
GDBusNodeInfo* info = nullptr;

const char* xml = R"(<node>
  <interface name="org.freedesktop.UDisks2.Manager">
    <method name="ResolveDevice">
      <arg name="devspec" type="a{sv}" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="devices" type="ao" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="OpenForBackup">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
</node>)";

void on_block_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer) {
    const std::string path = object_paths[object];
    std::printf("open %s\n", path.c_str());
    std::fflush(stdout);
    if (!refuse_with.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, refuse_with.c_str(),
                                                   "Not authorized to perform operation");
        return;
    }
    struct stat st {};
    const bool known = std::find(granted.begin(), granted.end(), path) != granted.end();
    if (!known || (writable && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed", "not here");
        return;
    }
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed",
                                                   std::strerror(errno));
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
}

void on_manager_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer) {
    GVariant* spec = g_variant_get_child_value(params, 0);
    const gchar* device = nullptr;
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("ao"));
    if (g_variant_lookup(spec, "path", "&s", &device)) {
        std::string name = std::string("/org/freedesktop/UDisks2/block_devices/") + std::to_string(object_paths.size());
        static const GDBusInterfaceVTable block_table{on_block_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, name.c_str(), info->interfaces[1], &block_table, nullptr, nullptr,
                                          nullptr);
        object_paths[name] = device;
        g_variant_builder_add(&out, "o", name.c_str());
    }
    g_variant_unref(spec);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &out));
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--refuse=", 0) == 0) refuse_with = a.substr(9);
        if (a == "--writable") writable = true;
        if (a.rfind("--grant=", 0) == 0) granted.push_back(a.substr(8));
    }
    info = g_dbus_node_info_new_for_xml(xml, nullptr);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable manager_table{on_manager_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/UDisks2/Manager", info->interfaces[0], &manager_table,
                                      nullptr, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.UDisks2", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    if (answer != 1) {
        std::fprintf(stderr, "name not owned\n");
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, loop);
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
