// Disk descriptors from the desktop's disk service, and what was decided per disk.
#include "platform/os/disk_access.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace os {
namespace {

constexpr const char* service_name = "org.freedesktop.UDisks2";
constexpr const char* manager_path = "/org/freedesktop/UDisks2/Manager";
// Descriptors handed out sit above the standard ones and a child's lifeline
// slot, so a child inherits them at the same number without a clash.
constexpr int lowest_disk_descriptor = 10;

struct decision {
    std::string medium;  // rdev and media sequence of the disk decided
    bool granted = false;
    disk_refusal why = disk_refusal::none;
    std::string reason;
};

struct inherited_entry {
    int fd = -1;
    struct stat st {};
};

std::mutex table_mu;  // guards decisions, inherited, first_refusal and environment_read
auto& decisions = *new std::map<std::string, decision>;         // by path
auto& inherited = *new std::map<std::string, inherited_entry>;  // a worker's, by path
std::string& first_refusal = *new std::string;
bool environment_read = false;
std::atomic<disk_requests> requests{disk_requests::never};
// One request at a time: a second thread wanting the same disk waits, then
// finds it refused, or asks again without a dialog (the authority keeps the
// first answer a while).
std::mutex request_mu;

bool read_only(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

std::string read_line(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

std::string sys_of(dev_t rdev) {
    return "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

std::string sys_diskseq(dev_t rdev) { return read_line(sys_of(rdev) + "/diskseq"); }

// The device number and medium of the block device at path; empty for
// anything else.
std::string medium_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "/" + sys_diskseq(st.st_rdev);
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

// fd raised above the standard descriptors, close-on-exec, when it is
// read-only and reads path's own device; closed otherwise (-1).
int vetted(const std::string& path, int fd, struct stat* st_out = nullptr) {
    struct stat st {};
    if (fd < 0) return -1;
    if (!read_only(fd) || ::fstat(fd, &st) != 0 || !still_names(path, fd, st)) {
        ::close(fd);
        return -1;
    }
    int kept = fd;
    if (fd < lowest_disk_descriptor) {
        kept = fcntl(fd, F_DUPFD_CLOEXEC, lowest_disk_descriptor);
        ::close(fd);
        if (kept < 0) return -1;
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (st_out) *st_out = st;
    return kept;
}

// A worker started by the program finds the descriptors it inherited named
// in its environment: "fd=path" lines. They stay for the worker's life: it
// exists for the work they serve.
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
        // The entry names a descriptor this process holds; a copy is kept,
        // the inherited one is not closed behind anyone's back.
        const std::string path = line.substr(eq + 1);
        inherited_entry entry;
        entry.fd = vetted(path, fcntl(int(fd), F_DUPFD_CLOEXEC, lowest_disk_descriptor), &entry.st);
        if (entry.fd < 0) continue;
        auto old = inherited.find(path);
        if (old != inherited.end()) ::close(old->second.fd);
        inherited[path] = entry;
    }
}

// A copy of the inherited descriptor for path, or -1.
int inherited_copy_locked(const std::string& path) {
    read_environment_locked();
    auto it = inherited.find(path);
    if (it == inherited.end() || !still_names(path, it->second.fd, it->second.st)) return -1;
    return fcntl(it->second.fd, F_DUPFD_CLOEXEC, lowest_disk_descriptor);
}

// The decision for the disk now at path; null when none holds (a new medium
// in the device is decided afresh).
const decision* decision_locked(const std::string& path) {
    auto it = decisions.find(path);
    if (it == decisions.end()) return nullptr;
    if (it->second.medium != medium_of(path)) {
        decisions.erase(it);
        return nullptr;
    }
    return &it->second;
}

void decide_locked(const std::string& path, const std::string& medium, disk_refusal why, const std::string& reason) {
    decision d;
    d.medium = medium;
    d.granted = why == disk_refusal::none;
    d.why = why;
    d.reason = reason;
    decisions[path] = d;
    // A device the service could not open (no medium) is no refusal of
    // the user's access: the administrator tip does not name it.
    if (!d.granted && why != disk_refusal::failed && first_refusal.empty()) first_refusal = reason;
}

}  // namespace

const char* disk_refusal_code(disk_refusal why) {
    switch (why) {
    case disk_refusal::none: return "";
    case disk_refusal::policy: return "policy";
    case disk_refusal::auth_failed: return "auth_failed";
    case disk_refusal::dismissed: return "dismissed";
    case disk_refusal::no_agent: return "no_agent";
    case disk_refusal::no_authority: return "no_authority";
    case disk_refusal::no_service: return "no_service";
    case disk_refusal::untrusted: return "untrusted";
    case disk_refusal::not_asked: return "not_asked";
    case disk_refusal::failed: return "failed";
    }
    return "failed";
}

void allow_disk_access_requests(disk_requests when) { requests = when; }

disk_requests disk_access_requests() { return requests; }

std::string disk_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    std::string out = medium_of(path);
    // The udev record is rewritten when the kernel or a tool announces a
    // change of the disk (a new file system, a new table); the partitions
    // sysfs lists change with the kernel's view of the table.
    auto udev_time = [](dev_t rdev) {
        struct stat u {};
        const std::string file = "/run/udev/data/b" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
        if (::stat(file.c_str(), &u) != 0) return std::string("-");
        return std::to_string(u.st_mtim.tv_sec) + "." + std::to_string(u.st_mtim.tv_nsec);
    };
    out += "|" + udev_time(st.st_rdev);
    std::error_code ec;
    const auto dir = std::filesystem::canonical(sys_of(st.st_rdev), ec);
    if (ec) return out;
    std::vector<std::string> parts;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string base = e.path().string();
        if (!std::filesystem::exists(base + "/partition", ec)) continue;
        unsigned maj = 0, min = 0;
        std::string dev = read_line(base + "/dev");
        std::string part =
            e.path().filename().string() + ":" + read_line(base + "/start") + ":" + read_line(base + "/size");
        if (std::sscanf(dev.c_str(), "%u:%u", &maj, &min) == 2) part += ":" + udev_time(makedev(maj, min));
        parts.push_back(part);
    }
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) out += "|" + p;
    return out;
}

namespace {

struct service_answer {
    int fd = -1;
    disk_refusal why = disk_refusal::none;
    std::string reason;
    bool can_obtain = false;      // the authority would ask the user
    bool unknown_method = false;  // the service has no such method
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

std::string service_missing(const std::string& path, const std::string& detail) {
    return "The disk service (udisks2) is not available to ask for access to " + path + ". (" + detail + ")";
}

// Fills the answer from a failed call. What udisks2 answers: NotAuthorized
// both for a refusing rule and for an authentication that was not passed
// (the two are told apart by asking without a dialog first: a rule refuses
// then already); NotAuthorizedDismissed for a cancelled dialog;
// NotAuthorizedCanObtain when authentication would help but nobody can be
// asked; NotAuthorized with "polkit authority not available", or Failed with
// "Error checking authorization", when polkitd is missing or failing.
void explain(GError* error, const std::string& path, bool interactive, service_answer& out) {
    const std::string name = remote_name(error);
    const bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    const std::string text = message_of(error);
    const std::string udisks = "org.freedesktop.UDisks2.Error.";
    if (unknown_method) {
        out.unknown_method = true;
        out.why = disk_refusal::no_service;
        out.reason = service_missing(path, text);
    } else if (name == udisks + "NotAuthorizedCanObtain" && !interactive) {
        out.can_obtain = true;
    } else if (name == udisks + "NotAuthorizedCanObtain") {
        out.why = disk_refusal::no_agent;
        out.reason = "No authentication agent of the desktop answered the request to read " + path +
                     ". Start the program in a desktop session, or as a member of the disk group. (" + text + ")";
    } else if (name == udisks + "NotAuthorizedDismissed") {
        out.why = disk_refusal::dismissed;
        out.reason = "The authentication to read " + path + " was cancelled. (" + text + ")";
    } else if ((name == udisks + "NotAuthorized" && text.find("polkit authority not available") != std::string::npos) ||
               (name == udisks + "Failed" && text.find("Error checking authorization") != std::string::npos)) {
        out.why = disk_refusal::no_authority;
        out.reason = "The system's authority (polkitd) is not available to allow reading " + path + ". (" + text + ")";
    } else if (name == udisks + "NotAuthorized" && interactive) {
        out.why = disk_refusal::auth_failed;
        out.reason = "The authentication to read " + path + " did not succeed (a wrong password?). (" + text + ")";
    } else if (name == udisks + "NotAuthorized") {
        out.why = disk_refusal::policy;
        out.reason = "The system's policy does not allow this user to read " + path + ". (" + text + ")";
    } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
               name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
               name.rfind("org.freedesktop.DBus.Error.Spawn", 0) == 0 ||
               name == "org.freedesktop.DBus.Error.AccessDenied" || name == "org.freedesktop.DBus.Error.NoReply" ||
               name == "org.freedesktop.DBus.Error.Disconnected" ||
               (name.empty() && !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))) {
        out.why = disk_refusal::no_service;
        out.reason = service_missing(path, text);
    } else {
        out.why = disk_refusal::failed;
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
        if (object.empty()) {
            out.why = disk_refusal::failed;
            out.reason = path + ": the disk service does not know this device";
        }
        return object;
    }
    const bool old_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (!old_service) {
        explain(error, path, false, out);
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

// One call for a descriptor: OpenDevice("r") opens read-only and without
// O_EXCL, so a mounted disk or one with a mounted partition opens too;
// OpenForBackup (O_EXCL) only where the service is older than OpenDevice.
// Never a writable mode.
service_answer call_open(GDBusConnection* bus, const std::string& object, const std::string& path, bool open_device,
                         bool interactive) {
    service_answer out;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    if (!interactive) g_variant_builder_add(&options, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(TRUE));
    GVariant* parameters = open_device ? g_variant_new("(sa{sv})", "r", &options) : g_variant_new("(a{sv})", &options);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    // No time limit when the dialog may be up: the user may take a while.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, service_name, object.c_str(), "org.freedesktop.UDisks2.Block",
        open_device ? "OpenDevice" : "OpenForBackup", parameters, G_VARIANT_TYPE("(h)"),
        interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
        interactive ? G_MAXINT : -1, nullptr, &fds, nullptr, &error);
    if (!reply) {
        explain(error, path, interactive, out);
        g_error_free(error);
        return out;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // Stolen, not duplicated: the reply message shares this list and may be
    // freed later on the bus thread, which would keep a copy open meanwhile.
    if (fds) {
        gint count = 0;
        gint* owned = g_unix_fd_list_steal_fds(fds, &count);
        for (gint i = 0; i < count; ++i) {
            if (i == index) out.fd = owned[i];
            else ::close(owned[i]);
        }
        g_free(owned);
        g_object_unref(fds);
    }
    if (out.fd < 0) {
        out.why = disk_refusal::failed;
        out.reason = path + ": the disk service answered without a descriptor";
    }
    return out;
}

// Asks without a dialog first: a rule that allows or refuses answers at
// once, and a refusal then is the policy's, not a failed authentication.
// Only when authentication would help is the dialog raised.
service_answer ask_service(const std::string& path, bool no_dialog) {
    service_answer out;
    GError* error = nullptr;
    GDBusConnection* bus = service_bus(&error);
    if (!bus) {
        out.why = disk_refusal::no_service;
        out.reason = service_missing(path, error && error->message ? error->message : "no bus");
        if (error) g_error_free(error);
        return out;
    }
    const std::string object = object_of(bus, path, out);
    if (object.empty()) {
        g_object_unref(bus);
        return out;
    }
    bool open_device = true;
    out = call_open(bus, object, path, open_device, false);
    if (out.unknown_method) {
        open_device = false;
        out = call_open(bus, object, path, open_device, false);
    }
    if (out.can_obtain && no_dialog) {
        out.why = disk_refusal::dismissed;
        out.reason = "The authentication to read " + path + " was not asked for: it was cancelled for another disk.";
    } else if (out.can_obtain) {
        out = call_open(bus, object, path, open_device, true);
    }
    g_object_unref(bus);
    return out;
}

// A descriptor for path from the service, deciding the disk; -1 when it is
// refused now or was before, or when asking is not allowed.
int obtain(const std::string& path, bool listing, bool no_dialog = false) {
    const disk_requests when = requests;
    if (when == disk_requests::never || (listing && when != disk_requests::always)) return -1;
    {
        std::lock_guard lock(table_mu);
        const decision* d = decision_locked(path);
        if (d && !d->granted) return -1;
    }
    std::lock_guard one_at_a_time(request_mu);
    {
        std::lock_guard lock(table_mu);
        const decision* d = decision_locked(path);
        if (d && !d->granted) return -1;
    }
    const std::string medium = medium_of(path);
    service_answer answer = ask_service(path, no_dialog);
    int fd = vetted(path, answer.fd);
    if (answer.fd >= 0 && fd < 0) {
        answer.why = disk_refusal::untrusted;
        answer.reason = "The disk service handed a descriptor for " + path +
                        " that is open for writing or names another device; it was closed unused.";
    }
    std::lock_guard lock(table_mu);
    decide_locked(path, medium, fd >= 0 ? disk_refusal::none : answer.why, fd >= 0 ? std::string() : answer.reason);
    return fd;
}

}  // namespace

int open_disk_read_only(const std::string& path, bool listing) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || (errno != EACCES && errno != EPERM)) return fd;
    const int refusal = errno;
    {
        std::lock_guard lock(table_mu);
        int copy = inherited_copy_locked(path);
        if (copy >= 0) return copy;
    }
    int got = obtain(path, listing);
    if (got < 0) errno = refusal;
    return got;
}

disk_access_state disk_access_of(const std::string& path) {
    disk_access_state out;
    std::lock_guard lock(table_mu);
    const decision* d = decision_locked(path);
    if (!d) return out;
    out.decided = true;
    out.granted = d->granted;
    out.why = d->why;
    out.reason = d->reason;
    return out;
}

bool disk_needs_grant(const std::string& path) {
    // Asked of the permissions, not by opening: no device is woken or held.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EPERM;
}

disk_access_result request_disk_access(const std::vector<std::string>& paths) {
    disk_access_result result;
    bool readable = false;
    std::string refusal;
    // Once the user cancelled the dialog for one disk, the rest of the
    // batch is asked only where no dialog is needed: one cancel, not one per disk.
    bool cancelled = false;
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            const int denied = errno;
            fd = obtain(path, false, cancelled);
            if (fd < 0) errno = denied;
        }
        if (fd >= 0) {
            ::close(fd);
            readable = true;
            continue;
        }
        const disk_access_state state = disk_access_of(path);
        if (state.decided && state.why == disk_refusal::dismissed) cancelled = true;
        if (state.decided && !state.granted && state.why != disk_refusal::failed && refusal.empty())
            refusal = state.reason;
        if (!state.decided && (errno == EACCES || errno == EPERM) && refusal.empty())
            refusal = "Reading " + path + " needs administrator rights or the disk group.";
    }
    if (!readable && !refusal.empty()) {
        result.granted = false;
        result.reason = refusal;
    }
    return result;
}

std::string disk_access_refusal() {
    std::lock_guard lock(table_mu);
    return first_refusal;
}

disk_handover disk_handover_for(const std::string& path) {
    disk_handover out;
    if (!disk_needs_grant(path)) return out;
    int fd = open_disk_read_only(path);
    if (fd < 0) return out;
    out.fd = fd;
    out.environment = std::to_string(fd) + "=" + path;
    out.keeps = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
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
