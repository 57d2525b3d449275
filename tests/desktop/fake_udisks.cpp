// A stand-in for the desktop's disk service on a test bus: ResolveDevice
// names an object for any path, and OpenDevice (or, with --old, only
// OpenForBackup) on it answers as told for that path, the way udisks2 and
// polkit answer:
//
//   fake_udisks [--answer=PATH=ANSWER ...] [--old]
//
//   grant           a descriptor of PATH (open(2) as this process)
//   auth            asked without a dialog: NotAuthorizedCanObtain; with one: granted, and
//                   later calls pass without one (the authority keeps the authentication)
//   dismiss         asked without a dialog: NotAuthorizedCanObtain; with one: NotAuthorizedDismissed
//   wrong-password  asked without a dialog: NotAuthorizedCanObtain; with one: NotAuthorized
//   no-agent        NotAuthorizedCanObtain either way
//   policy          NotAuthorized either way
//   no-polkit       NotAuthorized as udisks2 words it when polkitd is missing
//   writable        a descriptor open for writing (regular files only, never a disk)
// Paths without an answer get Error.Failed. OpenForBackup opens with O_EXCL,
// as the real service does, so a device held exclusively (mounted) fails
// with EBUSY; OpenDevice opens with the mode asked and no O_EXCL.
// Prints "ready" once it owns its name, "resolve PATH" for every
// ResolveDevice (a test marks its phases this way), and for every open call
// "open PATH METHOD MODE OPTIONS quiet|dialog" (OPTIONS: the option names,
// comma-separated, or "-"; dialog when the caller allowed interaction);
// runs until its standard input closes.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> answers;       // by path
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
    <method name="OpenDevice">
      <arg name="mode" type="s" direction="in"/>
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="OpenForBackup">
      <arg name="options" type="a{sv}" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
</node>)";
bool old_service = false;

void refuse(GDBusMethodInvocation* invocation, const char* name, const char* text) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               (std::string("org.freedesktop.UDisks2.Error.") + name).c_str(), text);
}

void on_block_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    const std::string path = object_paths[object];
    const bool open_device = std::strcmp(method, "OpenDevice") == 0;
    std::string mode = "-";
    GVariant* options = nullptr;
    if (open_device) {
        const gchar* m = nullptr;
        g_variant_get(params, "(&s@a{sv})", &m, &options);
        mode = m;
    } else {
        g_variant_get(params, "(@a{sv})", &options);
    }
    std::string names;
    gboolean quiet = FALSE;
    GVariantIter iter;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, options);
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        names += (names.empty() ? "" : ",") + std::string(key);
        if (std::strcmp(key, "auth.no_user_interaction") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            quiet = g_variant_get_boolean(value);
        g_variant_unref(value);
    }
    g_variant_unref(options);
    const bool interactive = !quiet && (g_dbus_message_get_flags(g_dbus_method_invocation_get_message(invocation)) &
                                        G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION);
    std::printf("open %s %s %s %s %s\n", path.c_str(), method, mode.c_str(), names.empty() ? "-" : names.c_str(),
                interactive ? "dialog" : "quiet");
    std::fflush(stdout);

    auto it = answers.find(path);
    if (it != answers.end() && it->second == "auth" && interactive) it->second = "grant";
    const std::string answer = it == answers.end() ? "" : it->second;
    const bool asks = answer == "auth" || answer == "dismiss" || answer == "wrong-password";
    if (answer.empty()) return refuse(invocation, "Failed", "not here");
    if (answer == "no-agent" || (asks && !interactive))
        return refuse(invocation, "NotAuthorizedCanObtain", "Not authorized to perform operation");
    if (answer == "dismiss")
        return refuse(invocation, "NotAuthorizedDismissed", "The authentication dialog was dismissed");
    if (answer == "policy" || answer == "wrong-password")
        return refuse(invocation, "NotAuthorized", "Not authorized to perform operation");
    if (answer == "no-polkit")
        return refuse(invocation, "NotAuthorized",
                      "Not authorized to perform operation (polkit authority not available and caller is not uid 0)");
    int flags = O_RDONLY;
    if (open_device && mode != "r") flags = mode == "w" ? O_WRONLY : O_RDWR;
    if (!open_device) flags |= O_EXCL;
    struct stat st {};
    if (answer == "writable" || (flags & O_ACCMODE) != O_RDONLY) {
        // Never a disk: only regular files are opened for writing here.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(invocation, "Failed", "writing is only done to scratch files");
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return refuse(invocation, "Failed", std::strerror(errno));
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
        std::printf("resolve %s\n", device);
        std::fflush(stdout);
        std::string name = std::string("/org/freedesktop/UDisks2/block_devices/") + std::to_string(object_paths.size());
        static const GDBusInterfaceVTable block_table{on_block_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, name.c_str(), info->interfaces[old_service ? 2 : 1], &block_table,
                                          nullptr, nullptr, nullptr);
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
        if (a == "--old") old_service = true;
        if (a.rfind("--answer=", 0) == 0) {
            const std::string rule = a.substr(9);
            const size_t eq = rule.rfind('=');
            if (eq != std::string::npos) answers[rule.substr(0, eq)] = rule.substr(eq + 1);
        }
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
