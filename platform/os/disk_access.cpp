// Disk descriptors from the desktop's disk service, kept for the run.
#include "platform/os/disk_access.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace os {
namespace {

constexpr const char* service_name = "org.freedesktop.UDisks2";
constexpr const char* manager_path = "/org/freedesktop/UDisks2/Manager";
// Table descriptors sit above the standard ones and a child's lifeline slot,
// so a child inherits them at the same number without a clash.
constexpr int lowest_table_descriptor = 10;

struct table_entry {
    int fd = -1;
    struct stat st {};
};

std::mutex table_mu;  // guards table, refused, last_refusal and environment_read
std::map<std::string, table_entry>& table = *new std::map<std::string, table_entry>;
std::map<std::string, std::string>& refused = *new std::map<std::string, std::string>;  // by path: why
std::string& last_refusal = *new std::string;
bool environment_read = false;
std::atomic<bool> requests_allowed{false};
// One request at a time: a second thread wanting the same disk waits and
// then finds it in the table instead of raising a second dialog.
std::mutex request_mu;

bool read_only(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

std::string sys_diskseq(dev_t rdev) {
    std::ifstream in("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/diskseq");
    std::string text;
    std::getline(in, text);
    return text;
}

// True while path still names what fd reads: the same block device holding
// the same medium, or the same file.
bool still_names(const std::string& path, int fd, const struct stat& had) {
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0) return false;
    if (S_ISBLK(had.st_mode)) {
        if (!S_ISBLK(now.st_mode) || now.st_rdev != had.st_rdev) return false;
#ifdef BLKGETDISKSEQ
        uint64_t seq = 0;
        const std::string sys = sys_diskseq(now.st_rdev);
        if (ioctl(fd, BLKGETDISKSEQ, &seq) == 0 && !sys.empty() && std::to_string(seq) != sys) return false;
#endif
        return true;
    }
    return now.st_dev == had.st_dev && now.st_ino == had.st_ino;
}

// Keeps fd in the table for path when it is read-only and reads path's own
// device; closes it otherwise. Returns the table's descriptor or -1.
int adopt_locked(const std::string& path, int fd) {
    struct stat st {};
    if (fd < 0) return -1;
    if (!read_only(fd) || ::fstat(fd, &st) != 0 || !still_names(path, fd, st)) {
        ::close(fd);
        return -1;
    }
    int kept = fd;
    if (fd < lowest_table_descriptor) {
        kept = fcntl(fd, F_DUPFD_CLOEXEC, lowest_table_descriptor);
        ::close(fd);
        if (kept < 0) return -1;
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto old = table.find(path);
    if (old != table.end()) ::close(old->second.fd);
    table[path] = table_entry{kept, st};
    return kept;
}

// A worker started by the program finds the descriptors it inherited named
// in its environment: "fd=path" lines.
void read_environment_locked() {
    if (environment_read) return;
    environment_read = true;
    const char* text = std::getenv(disk_descriptors_environment);
    if (!text) return;
    std::string all(text);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        char* stop = nullptr;
        long fd = std::strtol(line.c_str(), &stop, 10);
        if (stop != line.c_str() + eq || fd < 3 || fd > 65535) continue;
        if (fcntl(int(fd), F_GETFD) < 0) continue;
        // The entry names a descriptor this process holds; a copy is adopted,
        // the inherited one is not closed behind anyone's back.
        int copy = fcntl(int(fd), F_DUPFD_CLOEXEC, lowest_table_descriptor);
        adopt_locked(line.substr(eq + 1), copy);
    }
}

// The table's descriptor for path, or -1; a stale one is dropped.
int lookup_locked(const std::string& path) {
    read_environment_locked();
    auto it = table.find(path);
    if (it == table.end()) return -1;
    if (still_names(path, it->second.fd, it->second.st)) return it->second.fd;
    ::close(it->second.fd);
    table.erase(it);
    return -1;
}

struct service_answer {
    int fd = -1;
    bool authority_refused = false;  // the user or the system said no
    std::string reason;
};

std::string remote_name(GError* error) {
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

std::string message_of(GError* error) {
    g_dbus_error_strip_remote_error(error);
    return error->message ? error->message : "";
}

// Fills the answer from a failed call: which failures mean the authority
// refused (the tip is shown) and which concern this device only.
void explain(GError* error, const std::string& path, service_answer& out) {
    const std::string name = remote_name(error);
    const std::string text = message_of(error);
    out.authority_refused = true;
    if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain") {
        out.reason = "No authentication agent of the desktop answered the request to read " + path +
                     ". Start the program in a desktop session, or as a member of the disk group. (" + text + ")";
    } else if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed") {
        out.reason = "The authentication to read " + path + " was cancelled. (" + text + ")";
    } else if (name == "org.freedesktop.UDisks2.Error.NotAuthorized") {
        out.reason = "The system's policy does not allow this user to read " + path + ". (" + text + ")";
    } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
               name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
               name.rfind("org.freedesktop.DBus.Error.Spawn", 0) == 0 ||
               name == "org.freedesktop.DBus.Error.AccessDenied" ||
               (name.empty() && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))) {
        out.reason = "The disk service (udisks2) is not available to ask for access to " + path + ". (" + text + ")";
    } else {
        out.authority_refused = false;
        out.reason = path + ": " + text;
    }
}

GDBusConnection* service_bus(GError** error) {
    const char* which = std::getenv(disk_service_bus_environment);
    GBusType type = which && std::strcmp(which, "session") == 0 ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM;
    return g_bus_get_sync(type, nullptr, error);
}

// The service's object of the block device at path: ResolveDevice, else the
// object named after the kernel's device name.
std::string object_of(GDBusConnection* bus, const std::string& path, service_answer& out) {
    GError* error = nullptr;
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(path.c_str()));
    GVariant* reply = g_dbus_connection_call_sync(bus, service_name, manager_path, "org.freedesktop.UDisks2.Manager",
                                                  "ResolveDevice", g_variant_new("(a{sv}a{sv})", &spec, nullptr),
                                                  G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply) {
        GVariantIter* objects = nullptr;
        const gchar* first = nullptr;
        std::string object;
        g_variant_get(reply, "(ao)", &objects);
        if (g_variant_iter_next(objects, "&o", &first)) object = first;
        g_variant_iter_free(objects);
        g_variant_unref(reply);
        if (object.empty()) out.reason = path + ": the disk service does not know this device";
        return object;
    }
    const bool old_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (!old_service) {
        explain(error, path, out);
        g_error_free(error);
        return {};
    }
    g_error_free(error);
    // Services without ResolveDevice name block objects after the device,
    // every character but letters and digits written as _xx.
    std::string name = path.substr(path.rfind('/') + 1), escaped;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            escaped += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "_%02x", c);
            escaped += hex;
        }
    }
    return "/org/freedesktop/UDisks2/block_devices/" + escaped;
}

service_answer ask_service(const std::string& path) {
    service_answer out;
    GError* error = nullptr;
    GDBusConnection* bus = service_bus(&error);
    if (!bus) {
        out.authority_refused = true;
        out.reason = "The disk service (udisks2) is not available to ask for access to " + path + ". (" +
                     (error && error->message ? error->message : "no bus") + ")";
        if (error) g_error_free(error);
        return out;
    }
    const std::string object = object_of(bus, path, out);
    if (object.empty()) {
        g_object_unref(bus);
        return out;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    GUnixFDList* fds = nullptr;
    // No time limit: the user may take a while with the password.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, service_name, object.c_str(), "org.freedesktop.UDisks2.Block", "OpenForBackup",
        g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
        G_MAXINT, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        explain(error, path, out);
        g_error_free(error);
        return out;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) out.fd = g_unix_fd_list_get(fds, index, nullptr);
    if (fds) g_object_unref(fds);
    if (out.fd < 0) out.reason = path + ": the disk service answered without a descriptor";
    return out;
}

}  // namespace

void allow_disk_access_requests(bool allow) { requests_allowed = allow; }

namespace {

// The table's descriptor for path, asking the service when allowed; -1 and
// the refusal kept when there is none. authority_refused tells the caller
// whether to stop asking for other disks.
int obtain(const std::string& path, bool* authority_refused) {
    {
        std::lock_guard lock(table_mu);
        int fd = lookup_locked(path);
        if (fd >= 0 || !requests_allowed || refused.count(path)) return fd;
    }
    std::lock_guard one_at_a_time(request_mu);
    {
        std::lock_guard lock(table_mu);
        int fd = lookup_locked(path);
        if (fd >= 0 || refused.count(path)) return fd;
    }
    service_answer answer = ask_service(path);
    std::lock_guard lock(table_mu);
    int kept = adopt_locked(path, answer.fd);
    if (answer.fd >= 0 && kept < 0) {
        answer.authority_refused = true;
        answer.reason = "The disk service handed a descriptor for " + path +
                        " that is open for writing or names another device; it was closed unused.";
    }
    if (kept < 0) {
        refused[path] = answer.reason;
        if (answer.authority_refused) last_refusal = answer.reason;
    }
    if (authority_refused) *authority_refused = kept < 0 && answer.authority_refused;
    return kept;
}

}  // namespace

int open_disk_read_only(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
    const int refusal = errno;
    int kept = obtain(path, nullptr);
    if (kept < 0) {
        errno = refusal;
        return -1;
    }
    return fcntl(kept, F_DUPFD_CLOEXEC, lowest_table_descriptor);
}

disk_access_result request_disk_access(const std::vector<std::string>& paths) {
    disk_access_result result;
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno != EACCES && errno != EPERM) continue;
        bool authority_refused = false;
        if (obtain(path, &authority_refused) >= 0) continue;
        if (!requests_allowed) {
            result.granted = false;
            result.reason = "Reading " + path + " needs administrator rights or the disk group.";
            return result;
        }
        if (authority_refused) {
            result.granted = false;
            std::lock_guard lock(table_mu);
            result.reason = refused.count(path) ? refused[path] : last_refusal;
            return result;
        }
    }
    return result;
}

std::string disk_access_refusal() {
    std::lock_guard lock(table_mu);
    return last_refusal;
}

disk_handover disk_handover_for(const std::string& path) {
    disk_handover out;
    int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return out;
    }
    std::lock_guard lock(table_mu);
    int fd = lookup_locked(path);
    if (fd < 0) return out;
    out.fd = fd;
    out.environment = std::to_string(fd) + "=" + path;
    return out;
}

std::string disk_handover_environment(const std::vector<disk_handover>& handovers) {
    std::string lines;
    for (const auto& h : handovers) {
        if (h.fd < 0 || h.environment.empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += h.environment;
    }
    if (lines.empty()) return {};
    return std::string(disk_descriptors_environment) + "=" + lines;
}

std::vector<int> disk_handover_descriptors(const std::string& environment_entry) {
    std::vector<int> out;
    const std::string prefix = std::string(disk_descriptors_environment) + "=";
    if (environment_entry.rfind(prefix, 0) != 0) return out;
    size_t pos = prefix.size();
    while (pos < environment_entry.size()) {
        size_t end = environment_entry.find('\n', pos);
        if (end == std::string::npos) end = environment_entry.size();
        char* stop = nullptr;
        long fd = std::strtol(environment_entry.c_str() + pos, &stop, 10);
        if (stop && *stop == '=' && fd >= 3 && fd <= 65535) out.push_back(int(fd));
        pos = end + 1;
    }
    return out;
}

std::mutex& disk_offset_mutex(const std::string& path) {
    // Never destroyed: a read that hangs may still hold one at exit.
    static std::mutex* table_mu = new std::mutex;  // guards by_path
    static auto* by_path = new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::lock_guard lock(*table_mu);
    auto& mu = (*by_path)[path];
    if (!mu) mu = std::make_unique<std::mutex>();
    return *mu;
}

}  // namespace os
