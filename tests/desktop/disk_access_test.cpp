// An ordinary user reads a disk it may not open through the descriptor the
// desktop's disk service hands out: a real dbus-daemon, a stand-in service
// that answers OpenForBackup with the descriptor of a real loop device or
// with a refusal, and the reading side run as the user nobody.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void SetUp() override {
        ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "no loop device";
        ASSERT_FALSE(bus_address.empty()) << "no test bus";
    }

    std::unique_ptr<process> service(std::vector<std::string> args = {}) {
        args.insert(args.begin(), FAKE_UDISKS_PATH);
        auto p = std::make_unique<process>(args);
        EXPECT_EQ(p->line(), "ready");
        return p;
    }
};

TEST_F(DiskAccess, AGrantedDescriptorIsReadOnlyReadsTheDeviceAndIsAskedForOnce) {
    int own = open(loop.c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    const std::string expected = hex_head(own, 4096);
    struct stat st {};
    fstat(own, &st);
    close(own);
    auto udisks = service({"--grant=" + loop});

    auto seen = as_nobody([&](auto& out) {
        out["plain_open"] = open(loop.c_str(), O_RDONLY) < 0 && errno == EACCES ? "refused" : "opened";
        os::allow_disk_access_requests(true);
        auto result = os::request_disk_access({loop});
        out["granted"] = result.granted ? "yes" : "no: " + result.reason;
        int fd = os::open_disk_read_only(loop);
        int again = os::open_disk_read_only(loop);
        out["read_only"] = fd >= 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? "yes" : "no";
        out["write"] = fd >= 0 && write(fd, "x", 1) < 0 && errno == EBADF ? "refused" : "accepted";
        out["head"] = fd >= 0 ? hex_head(fd, 4096) : "none";
        out["again_head"] = again >= 0 ? hex_head(again, 4096) : "none";
        struct stat mine {};
        out["rdev"] = fd >= 0 && fstat(fd, &mine) == 0 ? std::to_string(mine.st_rdev) : "none";
        // The machine's disk list and the drive table read through it as well.
        bool listed = false;
        for (const auto& d : os::list_disks({}))
            if (d.device_path == loop) listed = d.size == 4096u * 1024;
        out["listed"] = listed ? "yes" : "no";
        std::string label;
        for (const auto& dr : os::build_drive_table(os::list_disks({})))
            if (dr.disk_path == loop) label = dr.label + "/" + std::to_string(dr.kind);
        out["volume"] = label;
    });
    EXPECT_EQ(seen["setup"], "");
    EXPECT_EQ(seen["plain_open"], "refused");
    EXPECT_EQ(seen["granted"], "yes");
    EXPECT_EQ(seen["read_only"], "yes");
    EXPECT_EQ(seen["write"], "refused");
    EXPECT_EQ(seen["head"], expected);
    EXPECT_EQ(seen["again_head"], expected);
    // Same device identity as a direct open: the same-volume checks hold.
    EXPECT_EQ(seen["rdev"], std::to_string(st.st_rdev));
    EXPECT_EQ(seen["listed"], "yes");
    EXPECT_EQ(seen["volume"], "GRANTVOL/10");  // FAT12
    // One request for the run, however often the disk is opened.
    udisks->to >= 0 ? (void)close(udisks->to) : (void)0;
    udisks->to = -1;
    std::vector<std::string> asked;
    for (std::string l = udisks->line(); !l.empty(); l = udisks->line())
        if (l == "open " + loop) asked.push_back(l);
    EXPECT_EQ(asked, std::vector<std::string>{"open " + loop});
}

TEST_F(DiskAccess, RefusalsKeepTheDiskClosedAndSayWhy) {
    // A scratch file stands in where the service is made to misbehave, so
    // nothing here opens a disk for writing.
    const std::string scratch = (dir / "scratch.img").string();
    std::ofstream(scratch) << std::string(4096, 'x');
    fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_write);
    struct row {
        const char* error;  // empty: no service on the bus at all
        bool writable;
        const char* reason_part;
    };
    const row rows[] = {
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", false, "No authentication agent"},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", false, "was cancelled"},
        {"org.freedesktop.UDisks2.Error.NotAuthorized", false, "policy does not allow"},
        {"", false, "not available"},
        // A service that hands a descriptor open for writing is not trusted.
        {nullptr, true, "open for writing"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.error ? r.error : "writable descriptor");
        const std::string target = r.writable ? scratch : loop;
        std::unique_ptr<process> udisks;
        if (r.error && *r.error) udisks = service({"--grant=" + loop, std::string("--refuse=") + r.error});
        if (r.writable) udisks = service({"--grant=" + scratch, "--writable"});
        auto seen = as_nobody([&](auto& out) {
            os::allow_disk_access_requests(true);
            auto result = os::request_disk_access({target});
            out["granted"] = result.granted ? "yes" : "no";
            out["reason"] = result.reason;
            out["kept_reason"] = os::disk_access_refusal();
            int fd = os::open_disk_read_only(target);
            out["open"] = fd < 0 && errno == EACCES ? "refused" : "opened";
        });
        EXPECT_EQ(seen["granted"], "no");
        EXPECT_NE(seen["reason"].find(r.reason_part), std::string::npos) << seen["reason"];
        EXPECT_EQ(seen["kept_reason"], seen["reason"]);
        EXPECT_EQ(seen["open"], "refused");
    }
}

TEST_F(DiskAccess, WithoutRequestsAllowedNothingIsAsked) {
    auto udisks = service({"--grant=" + loop});
    auto seen = as_nobody([&](auto& out) {
        int fd = os::open_disk_read_only(loop);
        out["open"] = fd < 0 && errno == EACCES ? "refused" : "opened";
    });
    EXPECT_EQ(seen["open"], "refused");
    close(udisks->to);
    udisks->to = -1;
    EXPECT_EQ(udisks->line(), "");
}

TEST_F(DiskAccess, AStartedWorkerInheritsTheDescriptor) {
    int own = open(loop.c_str(), O_RDONLY);
    ASSERT_GE(own, 0);
    const std::string expected = hex_head(own, 512);
    close(own);
    auto udisks = service({"--grant=" + loop});
    const std::string report = (dir / "probe.txt").string();
    std::error_code ec;
    fs::remove(report, ec);
    auto seen = as_nobody([&](auto& out) {
        os::allow_disk_access_requests(true);
        os::request_disk_access({loop});
        auto handover = os::disk_handover_for(loop);
        std::vector<std::string> environment;
        std::string entry = os::disk_handover_environment({handover});
        if (!entry.empty()) environment.push_back(entry);
        auto child = launch_child_process(DISK_READ_PROBE_PATH, {loop, report}, environment);
        out["started"] = child ? "yes" : "no";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (child && child->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    EXPECT_EQ(seen["started"], "yes");
    std::ifstream in(report);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "read_only " + expected);
}

}  // namespace
