// An ordinary user reads a disk it may not open through the descriptor the
// desktop's disk service hands out: a real dbus-daemon, a stand-in service
// that answers OpenDevice (or OpenForBackup) for real loop devices as
// udisks2 and polkit answer, and the reading side run as the user nobody.
#include <fcntl.h>
#include <gio/gio.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/os/disk_access.h"
#include "platform/os/disks.h"
#include "platform/os/drive_table.h"
#include "tests/support/own_devices.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A started process with a pipe to its standard input (closing it ends the
// stand-in service) and one from its standard output.
struct process {
    pid_t pid = -1;
    int to = -1;
    FILE* from = nullptr;

    process(const std::vector<std::string>& argv_texts) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const auto& a : argv_texts) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = fdopen(out[0], "r");
    }
    std::string line() {
        char buf[4096];
        if (!from || !fgets(buf, sizeof buf, from)) return {};
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    ~process() {
        if (to >= 0) close(to);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (from) fclose(from);
    }
};

// Runs body in a child process as the user nobody, with no extra groups,
// and returns what it reported as key=value lines.
std::map<std::string, std::string> as_nobody(const std::function<void(std::map<std::string, std::string>&)>& body) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::map<std::string, std::string> out;
        if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            out["setup"] = "could not become nobody";
        } else {
            body(out);
        }
        std::string text;
        for (const auto& [k, v] : out) text += k + "=" + v + "\n";
        (void)!write(ends[1], text.data(), text.size());
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(ends[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(ends[0]);
    waitpid(child, nullptr, 0);
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::string hex_head(int fd, size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (pread(fd, buf.data(), bytes, 0) != ssize_t(bytes)) return "short";
    std::string s;
    char h[3];
    for (unsigned char c : buf) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

class DiskAccess : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::string loop;
    static inline std::string image;
    static inline std::string other_loop;  // a second disk, decided apart from the first
    static inline std::string other_image;
    static inline std::unique_ptr<process> bus;
    static inline std::string bus_address;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("restomel-disk-access-" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all);
        image = (dir / "disk.img").string();
        // A FAT volume with a label and one file: something a reader can recognise.
        run("mkfs.fat -C -n GRANTVOL " + image + " 4096 >/dev/null 2>&1");
        std::ofstream(dir / "hello.txt") << "read through a borrowed descriptor\n";
        run("mcopy -i " + image + " " + (dir / "hello.txt").string() + " ::/hello.txt");
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
        loop = run("losetup -f --show -r " + image);
        test_support::show_own_device(loop);
        other_image = (dir / "other.img").string();
        run("mkfs.fat -C -n OTHERVOL " + other_image + " 2048 >/dev/null 2>&1");
        fs::permissions(other_image, fs::perms::owner_read | fs::perms::owner_write);
        other_loop = run("losetup -f --show -r " + other_image);
        test_support::show_own_device(other_loop);
        // A bus everyone on the machine may use, in a folder nobody can reach.
        std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                           "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        bus = std::make_unique<process>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"});
        bus_address = bus->line();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
        setenv(os::disk_service_bus_environment, "session", 1);
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_socket()) fs::permissions(e.path(), fs::perms::all);
    }

    static void TearDownTestSuite() {
        bus.reset();
        if (!loop.empty()) run("losetup -d " + loop);
        if (!other_loop.empty()) run("losetup -d " + other_loop);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void SetUp() override {
        ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "no loop device";
        ASSERT_EQ(other_loop.rfind("/dev/loop", 0), 0u) << "no second loop device";
        ASSERT_FALSE(bus_address.empty()) << "no test bus";
    }

    std::unique_ptr<process> service(std::vector<std::string> args = {}) {
        args.insert(args.begin(), FAKE_UDISKS_PATH);
        auto p = std::make_unique<process>(args);
        EXPECT_EQ(p->line(), "ready");
        return p;
    }
};

// Everything the service printed until it ended, phase marks included.
std::vector<std::string> service_log(process& udisks) {
    if (udisks.to >= 0) close(udisks.to);
    udisks.to = -1;
    std::vector<std::string> lines;
    for (std::string l = udisks.line(); !l.empty(); l = udisks.line()) lines.push_back(l);
    return lines;
}

// The open calls of the log, those after the mark "resolve mark:NAME" when
// a mark is given.
std::vector<std::string> open_calls(const std::vector<std::string>& log, const std::string& after = {}) {
    std::vector<std::string> out;
    bool counting = after.empty();
    for (const auto& l : log) {
        if (l == "resolve mark:" + after) counting = true;
        if (counting && l.rfind("open ", 0) == 0) out.push_back(l);
    }
    return out;
}

// Leaves a mark in the service's log (from the process under test).
void mark(const std::string& name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(("mark:" + name).c_str()));
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2/Manager",
                                                  "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                                                  g_variant_new("(a{sv}a{sv})", &spec, nullptr), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}

// Block devices this process holds open.
int block_descriptors() {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) ++count;
    }
    return count;
}

std::string quiet_call(const std::string& path) {
    return "open " + path + " OpenDevice r auth.no_user_interaction quiet";
}
std::string dialog_call(const std::string& path) { return "open " + path + " OpenDevice r - dialog"; }

TEST_F(DiskAccess, AGrantedDiskIsReadThroughAReadOnlyDescriptorThatIsNotKept) {
    int own = open(loop.c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    const std::string expected = hex_head(own, 4096);
    struct stat st {};
    fstat(own, &st);
    close(own);
    auto udisks = service({"--answer=" + loop + "=grant"});

    auto seen = as_nobody([&](auto& out) {
        out["plain_open"] = open(loop.c_str(), O_RDONLY) < 0 && errno == EACCES ? "refused" : "opened";
        os::allow_disk_access_requests(os::disk_requests::always);
        auto result = os::request_disk_access({loop});
        out["granted"] = result.granted ? "yes" : "no: " + result.reason;
        out["idle_after_request"] = std::to_string(block_descriptors());
        int fd = os::open_disk_read_only(loop);
        out["read_only"] = fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? "yes" : "no";
        out["write"] = fd >= 0 && write(fd, "x", 1) < 0 && errno == EBADF ? "refused" : "accepted";
        out["head"] = fd >= 0 ? hex_head(fd, 4096) : "none";
        struct stat mine {};
        out["rdev"] = fd >= 0 && fstat(fd, &mine) == 0 ? std::to_string(mine.st_rdev) : "none";
        if (fd >= 0) close(fd);
        // The machine's disk list and the drive table read through it as well.
        auto listing = [&] {
            std::string seen_disk, seen_volume;
            for (const auto& d : os::list_disks({}))
                if (d.device_path == loop) seen_disk = std::to_string(d.size) + "/" + os::disk_refusal_code(d.refused);
            for (const auto& dr : os::refresh_drive_table({}))
                if (dr.disk_path == loop) seen_volume = dr.label + "/" + std::to_string(dr.kind);
            return seen_disk + " " + seen_volume;
        };
        out["first_listing"] = listing();
        mark("second-listing");
        // The same disk listed again is not opened, nor asked for, again.
        out["second_listing"] = listing();
        mark("done");
        // Nothing is kept open once the work is done.
        out["idle_at_end"] = std::to_string(block_descriptors());
    });
    EXPECT_EQ(seen["setup"], "");
    EXPECT_EQ(seen["plain_open"], "refused");
    EXPECT_EQ(seen["granted"], "yes");
    EXPECT_EQ(seen["idle_after_request"], "0");
    EXPECT_EQ(seen["read_only"], "yes");
    EXPECT_EQ(seen["write"], "refused");
    EXPECT_EQ(seen["head"], expected);
    // Same device identity as a direct open: the same-volume checks hold.
    EXPECT_EQ(seen["rdev"], std::to_string(st.st_rdev));
    EXPECT_EQ(seen["first_listing"], std::to_string(4096u * 1024) + "/ GRANTVOL/10");  // FAT12
    EXPECT_EQ(seen["second_listing"], seen["first_listing"]);
    EXPECT_EQ(seen["idle_at_end"], "0");
    const auto log = service_log(*udisks);
    // Every call asks for a read-only, non-exclusive descriptor, without a
    // dialog (a rule allowed it), and none comes after the first listing.
    int asked = 0;
    for (const auto& c : open_calls(log))
        if (c.find(loop + " ") != std::string::npos) {
            EXPECT_EQ(c, quiet_call(loop));
            ++asked;
        }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(open_calls(log, "second-listing"), std::vector<std::string>{});
}

TEST_F(DiskAccess, EachDiskIsDecidedOnItsOwnAndARefusalIsNotAskedAgain) {
    auto udisks = service({"--answer=" + loop + "=auth", "--answer=" + other_loop + "=policy"});
    auto seen = as_nobody([&](auto& out) {
        os::allow_disk_access_requests(os::disk_requests::always);
        auto result = os::request_disk_access({other_loop, loop});
        // One refused disk does not stop the program: the other is read.
        out["granted"] = result.granted ? "yes" : "no";
        const auto refused = os::disk_access_of(other_loop);
        out["refused"] = refused.decided && !refused.granted ? os::disk_refusal_code(refused.why) : "not refused";
        out["refused_reason"] = refused.reason;
        out["allowed"] = os::disk_access_of(loop).granted ? "yes" : "no";
        mark("asked");
        for (int i = 0; i < 2; ++i) {
            int fd = os::open_disk_read_only(other_loop);
            if (fd >= 0) close(fd);
        }
        std::map<std::string, std::string> listed;
        for (const auto& d : os::list_disks({}))
            listed[d.device_path] = d.refused == os::disk_refusal::none ? "readable" : os::disk_refusal_code(d.refused);
        out["listed"] = listed[loop] + ";" + listed[other_loop] + ";";
        std::string volumes;
        for (const auto& dr : os::build_drive_table(os::list_disks({})))
            if (dr.disk_path == loop || dr.disk_path == other_loop) volumes += dr.label + ";";
        out["volumes"] = volumes;
    });
    EXPECT_EQ(seen["granted"], "yes");
    EXPECT_EQ(seen["refused"], "policy");
    EXPECT_NE(seen["refused_reason"].find("policy does not allow"), std::string::npos) << seen["refused_reason"];
    EXPECT_EQ(seen["allowed"], "yes");
    // Both disks are listed, the refused one with its reason; only the
    // allowed one is read.
    EXPECT_EQ(seen["listed"], "readable;policy;");
    EXPECT_EQ(seen["volumes"], "GRANTVOL;");
    const auto log = service_log(*udisks);
    // The policy answered without a dialog; the allowed disk raised one
    // dialog; the refused disk was never asked for again.
    const auto calls = open_calls(log);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), quiet_call(other_loop)), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), dialog_call(other_loop)), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), dialog_call(loop)), 1);
    for (const auto& c : open_calls(log, "asked")) EXPECT_EQ(c.find(other_loop + " "), std::string::npos) << c;
}

TEST_F(DiskAccess, OneCancelledDialogIsNotFollowedByOnePerDisk) {
    auto udisks = service({"--answer=" + loop + "=dismiss", "--answer=" + other_loop + "=dismiss"});
    auto seen = as_nobody([&](auto& out) {
        os::allow_disk_access_requests(os::disk_requests::always);
        auto result = os::request_disk_access({loop, other_loop});
        out["granted"] = result.granted ? "yes" : "no";
        out["first"] = os::disk_refusal_code(os::disk_access_of(loop).why);
        out["second"] = os::disk_refusal_code(os::disk_access_of(other_loop).why);
    });
    EXPECT_EQ(seen["granted"], "no");
    EXPECT_EQ(seen["first"], "dismissed");
    EXPECT_EQ(seen["second"], "dismissed");
    const auto calls = open_calls(service_log(*udisks));
    EXPECT_EQ(calls, (std::vector<std::string>{quiet_call(loop), dialog_call(loop), quiet_call(other_loop)}));
}

TEST_F(DiskAccess, RefusalsKeepTheDiskClosedAndSayWhy) {
    // A scratch file stands in where the service is made to misbehave, so
    // nothing here opens a disk for writing.
    const std::string scratch = (dir / "scratch.img").string();
    std::ofstream(scratch) << std::string(4096, 'x');
    fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_write);
    struct row {
        const char* answer;  // null: no service on the bus at all
        os::disk_refusal why;
        const char* reason_part;
        int calls;  // open calls the service sees: one without a dialog, one more when a dialog was raised
    };
    const row rows[] = {
        {"no-agent", os::disk_refusal::no_agent, "No authentication agent", 2},
        {"dismiss", os::disk_refusal::dismissed, "was cancelled", 2},
        {"wrong-password", os::disk_refusal::auth_failed, "did not succeed", 2},
        {"policy", os::disk_refusal::policy, "policy does not allow", 1},
        {"no-polkit", os::disk_refusal::no_authority, "polkitd", 1},
        {nullptr, os::disk_refusal::no_service, "udisks2) is not available", 0},
        // A service that hands a descriptor open for writing is not trusted.
        {"writable", os::disk_refusal::untrusted, "open for writing", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer ? r.answer : "no service");
        const std::string target = r.answer && std::string(r.answer) == "writable" ? scratch : loop;
        std::unique_ptr<process> udisks;
        if (r.answer) udisks = service({"--answer=" + target + "=" + r.answer});
        auto seen = as_nobody([&](auto& out) {
            os::allow_disk_access_requests(os::disk_requests::always);
            auto result = os::request_disk_access({target});
            out["granted"] = result.granted ? "yes" : "no";
            out["reason"] = result.reason;
            out["kept_reason"] = os::disk_access_refusal();
            out["why"] = os::disk_refusal_code(os::disk_access_of(target).why);
            // Asked once in the run: reads for work do not ask again.
            int fd = os::open_disk_read_only(target);
            out["open"] = fd < 0 && errno == EACCES ? "refused" : "opened";
            fd = os::open_disk_read_only(target);
            if (fd >= 0) close(fd);
        });
        EXPECT_EQ(seen["granted"], "no");
        EXPECT_NE(seen["reason"].find(r.reason_part), std::string::npos) << seen["reason"];
        EXPECT_EQ(seen["kept_reason"], seen["reason"]);
        EXPECT_EQ(seen["why"], os::disk_refusal_code(r.why));
        EXPECT_EQ(seen["open"], "refused");
        if (udisks) {
            EXPECT_EQ(open_calls(service_log(*udisks)).size(), size_t(r.calls));
        }
    }
}

TEST_F(DiskAccess, ListingsAskNothingUnlessAllowedAndWorkAsksOnlyForItsDisk) {
    auto udisks = service({"--answer=" + loop + "=auth", "--answer=" + other_loop + "=auth"});
    auto seen = as_nobody([&](auto& out) {
        // The worker and the engines' tests: never ask.
        int fd = os::open_disk_read_only(loop);
        out["never"] = fd < 0 && errno == EACCES ? "refused" : "opened";
        mark("for-work");
        // Started with disk images: the list shows the machine's disks as
        // not asked for, and only the disk work reads is asked for.
        os::allow_disk_access_requests(os::disk_requests::for_work);
        std::map<std::string, std::string> listed;
        for (const auto& d : os::list_disks({})) listed[d.device_path] = os::disk_refusal_code(d.refused);
        out["listed"] = listed[loop] + ";" + listed[other_loop] + ";";
        mark("work");
        fd = os::open_disk_read_only(loop);
        out["work"] = fd >= 0 ? "opened" : "refused";
        if (fd >= 0) close(fd);
    });
    EXPECT_EQ(seen["never"], "refused");
    EXPECT_EQ(seen["listed"], "not_asked;not_asked;");
    const auto log = service_log(*udisks);
    EXPECT_EQ(open_calls(log, "for-work"), open_calls(log, "work"));  // nothing asked while listing
    EXPECT_EQ(open_calls(log).size(), open_calls(log, "for-work").size());
    EXPECT_EQ(open_calls(log, "work"), (std::vector<std::string>{quiet_call(loop), dialog_call(loop)}));
    EXPECT_EQ(seen["work"], "opened");
}

TEST_F(DiskAccess, AMountedDiskOpensBecauseTheDescriptorIsNotExclusive) {
    // The test holds the device exclusively, as a mount does.
    int held = open(loop.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0) << strerror(errno);
    struct row {
        bool old_service;
        const char* method;
        const char* result;
    };
    // An older service knows only OpenForBackup, which opens with O_EXCL.
    const row rows[] = {{false, "OpenDevice", "opened"}, {true, "OpenForBackup", "refused"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        std::vector<std::string> args{"--answer=" + loop + "=grant"};
        if (r.old_service) args.push_back("--old");
        auto udisks = service(args);
        auto seen = as_nobody([&](auto& out) {
            os::allow_disk_access_requests(os::disk_requests::always);
            int fd = os::open_disk_read_only(loop);
            out["open"] = fd >= 0 ? "opened" : "refused";
            if (fd >= 0) close(fd);
        });
        EXPECT_EQ(seen["open"], r.result);
        const auto calls = open_calls(service_log(*udisks));
        ASSERT_FALSE(calls.empty());
        EXPECT_NE(calls.back().find(r.method), std::string::npos) << calls.back();
    }
    close(held);
}

TEST_F(DiskAccess, AStartedWorkerInheritsTheDescriptor) {
    int own = open(loop.c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    const std::string expected = hex_head(own, 512);
    close(own);
    auto udisks = service({"--answer=" + loop + "=grant"});
    const std::string report = (dir / "probe.txt").string();
    std::error_code ec;
    fs::remove(report, ec);
    auto seen = as_nobody([&](auto& out) {
        os::allow_disk_access_requests(os::disk_requests::always);
        {
            auto handover = os::disk_handover_for(loop);
            std::vector<std::string> environment;
            std::string entry = os::disk_handover_environment({handover});
            if (!entry.empty()) environment.push_back(entry);
            auto child = launch_child_process(DISK_READ_PROBE_PATH, {loop, report}, environment);
            out["started"] = child ? "yes" : "no";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (child && child->running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The handover's descriptor ends with it.
        out["idle"] = std::to_string(block_descriptors());
    });
    EXPECT_EQ(seen["started"], "yes");
    EXPECT_EQ(seen["idle"], "0");
    std::ifstream in(report);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "read_only " + expected);
}

}  // namespace
