// Crash reports: the report text, and real processes that install the
// reporter and crash, watched from outside, with the upload going to a TLS
// server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash_guard.h"
#include "crash/crash_report.h"
#include "platform/net/api_settings.h"
#include "platform/net/url_encode.h"
#include "tests/crash/tls_test_server.h"
#include "tests/support/read_only_mount.h"
#include "worker/worker_crash.h"

// Handed to posix_spawn, so that variables changed by scoped_env in this process reach the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fifty lower-case hex digits, the form that worker_goods_serial accepts; the tests below derive
// the rejected forms from it.
const std::string worker_serial = "0123456789abcdef0123456789abcdef0123456789abcdef01";

// A missing file reads as empty text, so an absent log or report shows up as a failed comparison
// and not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Splits at "\r\n" and drops whatever follows the last one: "a\r\nb\r\n" gives "a" and "b", but
// "a\r\nb" gives only "a". A report whose last line lacks its line end therefore comes out one
// line short.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A new folder for one test or one row, removed with its contents at the end of the scope.
// Whatever a child writes by relative path lands here, which is what lets the tests count logs and
// reports exactly.
class temp_dir {
public:
    temp_dir() {
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "crash-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~temp_dir() {
        // With the error code, remove_all reports a failed removal here instead of throwing out of
        // a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// finished is true only when the child ended by itself within the limit; it stays false when the
// spawn failed and when the child had to be killed. status is the raw waitpid value and must be
// read with the WIF... macros.
struct child_result {
    bool finished = false;
    int status = 0;
};

// Runs program in folder and waits for it; a child that outlives the time
// given is killed, and always reaped.
child_result run_child(const fs::path& program, const std::string& mode, const fs::path& folder,
                       std::chrono::seconds limit = 120s) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the folder under test, so it finds deployment.ini there and its relative
    // paths resolve there. The change applies to the child alone; this process keeps its own
    // folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child's own noise (the terminate message) stays out of the test log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string p = program.string();
    // posix_spawn wants pointers to non-const char but does not change the texts. An empty mode is
    // still passed, as an empty first argument.
    std::vector<char*> argv{p.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, p.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    child_result r;
    if (rc != 0) return r;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Polls without blocking, since waitpid itself has no time limit.
        pid_t done = waitpid(pid, &r.status, WNOHANG);
        if (done == pid) {
            r.finished = true;
            return r;
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Waits for the killed child to be reaped, so that no zombie is left. status now says
            // SIGKILL, but finished stays false, which is how callers recognise the timeout.
            waitpid(pid, &r.status, 0);
            return r;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// The report folders the library wrote under cache for an application id.
std::vector<fs::path> own_reports(const fs::path& folder, const std::string& app_id) {
    // With the error code, a missing cache folder gives an empty loop and so an empty list, which
    // the tests that expect no report rely on. The underscore is part of the prefix, so "QDR" does
    // not match the folder of a longer id that begins the same way.
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "cache", ec))
        if (e.is_directory() && e.path().filename().string().rfind(app_id + "_", 0) == 0) found.push_back(e.path());
    return found;
}

// ---- the report text ----

stack_frame frame_of(uint64_t pc, uint64_t base, std::string module, std::string function, std::string file,
                     uint32_t line) {
    stack_frame f;
    f.pc = pc;
    f.module_base = base;
    f.module = std::move(module);
    f.function = std::move(function);
    f.file = std::move(file);
    f.line = line;
    return f;
}

TEST(CrashReportText, FrameLinesInBothForms) {
    // One frame with the line expected in each form: the main program's has module base and
    // offset, the worker's only the address.
    struct row {
        stack_frame frame;
        std::string main_line;
        std::string worker_line;
    };
    // The offset is pc minus base: 0x55d0001234 - 0x55d0000000 = 0x1234, padded to eight digits as
    // 0x00001234. Empty function and file parts are left out along with their spaces, and a frame
    // without a module shows its address in the brackets instead of a base and an offset.
    const row rows[] = {
        {frame_of(0x55d0001234, 0x55d0000000, "restomel", "probe_fault", "crash_probe.cpp", 17),
         "restomel (0x55d0000000+0x00001234)0x55d0001234 probe_fault crash_probe.cpp[17]",
         "restomel 0x55d0001234 probe_fault crash_probe.cpp[17]"},
        {frame_of(0x7f0000000010, 0x7f0000000000, "libc.so.6", "abort", "", 0),
         "libc.so.6 (0x7f0000000000+0x00000010)0x7f0000000010 abort", "libc.so.6 0x7f0000000010 abort"},
        {frame_of(0x1000, 0x1000, "libx.so", "", "", 0), "libx.so (0x00001000+0x00000000)0x1000", "libx.so 0x1000"},
        {frame_of(0xdeadbeef, 0, "", "", "", 0), "UnknownModule (0xdeadbeef)0xdeadbeef", "UnknownModule 0xdeadbeef"},
        {frame_of(0xdeadbeef, 0, "", "", "a.cpp", 3), "UnknownModule (0xdeadbeef)0xdeadbeef a.cpp[3]",
         "UnknownModule 0xdeadbeef a.cpp[3]"},
    };
    for (const row& r : rows) {
        crash_report main_form;
        crash_report worker_form(frame_line_form::address_only);
        main_form.code = worker_form.code = 0xC0000005;
        // Both reports get the same single frame and code, so the texts may differ only in the
        // frame line.
        main_form.frames = worker_form.frames = {r.frame};
        EXPECT_EQ(main_form.text(),
                  "Exception Code: 0xc0000005\r\nException: EXCEPTION_ACCESS_VIOLATION\r\n" + r.main_line + "\r\n");
        EXPECT_EQ(worker_form.text(),
                  "Exception Code: 0xc0000005\r\nException: EXCEPTION_ACCESS_VIOLATION\r\n" + r.worker_line + "\r\n");
    }
}

TEST(CrashReportText, OnlyKnownCodesGetANameLine) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0xC0000005, "Exception Code: 0xc0000005\r\nException: EXCEPTION_ACCESS_VIOLATION\r\n"},
        {0xC00000FD, "Exception Code: 0xc00000fd\r\nException: EXCEPTION_STACK_OVERFLOW\r\n"},
        {0x80000003, "Exception Code: 0x80000003\r\nException: EXCEPTION_BREAKPOINT\r\n"},
        {0xE06D7363, "Exception Code: 0xe06d7363\r\n"},
        {0xCC000001, "Exception Code: 0xcc000001\r\n"},
        {0x40000015, "Exception Code: 0x40000015\r\n"},
        {0, "Exception Code: 0x0\r\n"},
    };
    for (const auto& [code, text] : cases) {
        crash_report r;
        r.code = code;
        EXPECT_EQ(r.text(), text);
    }
    EXPECT_EQ(crash_report().names.size(), 22u);
}

TEST(CrashReportText, FileNamePart) {
    // Both kinds of slash separate. A path ending in one has an empty last part, and a text
    // without any is returned whole.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\build\\src\\main.cpp", "main.cpp"},
        {"/usr/lib/libc.so.6", "libc.so.6"},
        {"restomel", "restomel"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(file_name_part(path), name) << path;
}

// Only its address is used, as a frame whose function, file and line the capture can look up.
// Keeping it out of line gives it a body of its own.
__attribute__((noinline)) void named_here() { asm volatile(""); }

// Sets a variable for one scope, or removes it when value is null, and puts the earlier state back
// afterwards. Only the pointer to the name is kept, so the name has to outlive the object; the
// tests pass literals.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change. had_ tells a variable that was set to "" from one that was not set
        // at all.
        if (const char* old = getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scoped_env() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(CrashReportCapture, MachineTypeDecidesWhetherFramesAreTaken) {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(&named_here) + 1;
    const uintptr_t stack[] = {pc};
    crashlib::exception_record record{0xC0000005, SIGSEGV, nullptr};
    // The structure only points at the record and the address list, so both must stay alive until
    // capture has run. The last value is the number of addresses.
    crashlib::exception_pointers pointers{&record, nullptr, stack, 1};
    // The names are compared with their exact case: "amd64" is unknown and gives machine 0.
    // Without a known machine the code is still taken from the record, but no frames are.
    const std::pair<const char*, uint32_t> cases[] = {
        {"AMD64", 0x8664}, {"EM64T", 0x8664}, {"x86", 0x14C}, {"amd64", 0}, {"IA64", 0}, {"", 0},
    };
    for (const auto& [arch, machine] : cases) {
        // Has to come before the report is made, because the machine type is already settled when
        // the constructor returns.
        scoped_env env("PROCESSOR_ARCHITECTURE", arch);
        crash_report r;
        EXPECT_EQ(r.machine, machine) << arch;
        r.capture(&pointers);
        EXPECT_EQ(r.code, 0xC0000005u);
        EXPECT_EQ(r.frames.size(), machine != 0 ? 1u : 0u) << arch;
    }
#if defined(__x86_64__)
    // With the variable unset the machine type falls back to the one this program was built for,
    // unlike an empty value, which counts as unknown above.
    scoped_env unset("PROCESSOR_ARCHITECTURE", nullptr);
    EXPECT_EQ(crash_report().machine, 0x8664u);
#endif
}

TEST(CrashReportCapture, NamesModuleFunctionAndSourceLine) {
    scoped_env env("PROCESSOR_ARCHITECTURE", nullptr);
    const uintptr_t pc = reinterpret_cast<uintptr_t>(&named_here);
    // An address no module holds, then a zero that ends the walk.
    const uintptr_t stack[] = {pc, 16, 0, pc};
    crashlib::exception_record record{0xE06D7363, 0, nullptr};
    crashlib::exception_pointers pointers{&record, nullptr, stack, 4};
    crash_report r;
    ASSERT_EQ(r.capture(&pointers), 1);
    // The list holds four addresses, but the zero in third place ends the walk, so the last pc is
    // not taken. Address 16 keeps its frame even though nothing can be found for it.
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].module, "crash_reporter_tests");
    EXPECT_NE(r.frames[0].module_base, 0u);
    EXPECT_NE(r.frames[0].function.find("named_here"), std::string::npos);
    EXPECT_EQ(r.frames[0].file, "crash_reporter_test.cpp");
    EXPECT_GT(r.frames[0].line, 0u);
    EXPECT_EQ(r.frames[1].module, "");
    EXPECT_EQ(r.frames[1].module_base, 0u);
    EXPECT_EQ(lines_of(r.text())[2], "UnknownModule (0x10)0x10");
}

// ---- real crashes ----

class CrashProcess : public ::testing::Test {
protected:
    // Also runs for WorkerCrashProcess, which inherits it: each of the two suites makes its own
    // certificates and deletes them, one after the other, through the same pointer.
    static void SetUpTestSuite() { certs = new test_certificates(); }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }

    // deployment.ini pointing the server API at port, plus extra lines.
    void write_settings(uint16_t port, const std::string& extra = "") { write_settings_in(dir.path(), port, extra); }
    // Static and given a folder, for the tests that make a new folder for each row. Lines in extra
    // must bring their own line ends.
    static void write_settings_in(const fs::path& folder, uint16_t port, const std::string& extra = "") {
        write_file(folder / "deployment.ini", "api_host=127.0.0.1\napi_port=" + std::to_string(port) +
                                                  "\napi_client_certificate=" + certs->pem_path("client") +
                                                  "\napi_client_key=" + certs->key_path("client") +
                                                  "\napi_ca_certificate=" + certs->pem_path("ca") + "\n" + extra);
    }

    static test_certificates* certs;
    // The fixture object is made anew for each test, so this folder is too.
    temp_dir dir;
};

test_certificates* CrashProcess::certs = nullptr;

struct crash_case {
    const char* mode;
    int signal;
    const char* head;      // the exception lines
    const char* function;  // a function some frame must name
};

TEST_F(CrashProcess, EachCrashIsLoggedKeptAndUploaded) {
    // An overflow also arrives as SIGSEGV, so only its code and name separate it from a plain
    // fault. An uncaught throw ends by SIGABRT like abort, but keeps a code of its own.
    const crash_case cases[] = {
        {"segv", SIGSEGV, "Exception Code: 0xc0000005\r\nException: EXCEPTION_ACCESS_VIOLATION\r\n", "probe_fault"},
        {"overflow", SIGSEGV, "Exception Code: 0xc00000fd\r\nException: EXCEPTION_STACK_OVERFLOW\r\n",
         "probe_overflow"},
        {"thread", SIGSEGV, "Exception Code: 0xc0000005\r\nException: EXCEPTION_ACCESS_VIOLATION\r\n", "probe_fault"},
        {"abort", SIGABRT, "Exception Code: 0x40000015\r\n", "probe_abort"},
        {"throw", SIGABRT, "Exception Code: 0xe06d7363\r\n", "probe_throw"},
    };
    // A frame line of this program, in the main program's form.
    const std::regex own_frame(
        "crash_probe \\(0x[0-9a-f]{8,}\\+0x[0-9a-f]{8,}\\)0x[0-9a-f]+ [^ ]*probe_[a-z]+[^ ]* "
        "crash_probe\\.cpp\\[[0-9]+\\]");
    for (const crash_case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A folder and a server for each case, so that exactly one report and one request can be
        // demanded below.
        temp_dir run;
        tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
        write_settings_in(run.path(), server.port());

        child_result r = run_child(CRASH_PROBE_PATH, c.mode, run.path());
        ASSERT_TRUE(r.finished);
        // Reporting must not swallow the crash: the process still has to die by the original
        // signal, so that whoever started it sees the real cause.
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);

        const std::string log = read_file(run.path() / "crash_dump.log");
        ASSERT_EQ(log.rfind(c.head, 0), 0u) << log;
        const std::vector<std::string> lines = lines_of(log);
        // Two separate questions, which different lines may answer: whether some line names the
        // expected function, and whether some whole line has the full form with module, base,
        // offset, function and source line.
        bool named = false;
        bool own = false;
        for (const std::string& line : lines) {
            named = named || line.find(c.function) != std::string::npos;
            own = own || std::regex_match(line, own_frame);
        }
        EXPECT_TRUE(named) << log;
        EXPECT_TRUE(own) << log;

        auto reports = own_reports(run.path(), "QDR");
        ASSERT_EQ(reports.size(), 1u);
        const std::string kept = read_file(reports[0] / "crash.txt");
        EXPECT_NE(kept.find("Application: QDR\nVersion: 2.1.3.40\n"), std::string::npos) << kept;
        // The log ends its lines with "\r\n" and crash.txt with "\n", so the code line is compared
        // without its own line end.
        const std::string code_line = lines_of(log)[0];
        EXPECT_NE(kept.find(code_line + "\n"), std::string::npos) << kept;

        ASSERT_TRUE(server.wait_for_requests(1));
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& sent = requests[0].text;
        EXPECT_NE(sent.find("\"if\":\"/api/client/crash/enter\""), std::string::npos) << sent;
        EXPECT_NE(sent.find("[\"Goods-Serial: probe-serial\", \"Channel-Serial: 015\"]"), std::string::npos) << sent;
        // Encoding the whole log must give exactly the uploaded message. This holds only because
        // the log contains a single report, and it shows that log and upload carry the same text.
        EXPECT_NE(sent.find("app_version=2.1.3.40_Tavrin%20Restomel&os_version=Probe%20OS%20Build%201%2C%2064-bit"
                            "&exception_msg=" +
                            url_encode(log) + "&user_id=0"),
                  std::string::npos)
            << sent;
    }
}

TEST_F(CrashProcess, DeepStackGivesTwentyFourFrames) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    write_settings(server.port());
    child_result r = run_child(CRASH_PROBE_PATH, "deep", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const std::vector<std::string> lines = lines_of(read_file(dir.path() / "crash_dump.log"));
    // Two heading lines and at most 24 frames. The recursion from 40 down to 0 alone makes 41
    // frames, so the limit is certain to cut the stack.
    ASSERT_EQ(lines.size(), 2u + 24u);
    for (std::size_t i = 3; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("probe_deep"), std::string::npos) << lines[i];
}

TEST_F(CrashProcess, TestCrashNativeFaultsIntoTheReporter) {
    // Nothing listens on this port, so the upload fails; the log is written regardless and is all
    // this test looks at.
    write_settings(closed_loopback_port());
    child_result r = run_child(NATIVE_CRASH_PROBE_PATH, "", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const std::vector<std::string> lines = lines_of(read_file(dir.path() / "crash_dump.log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Exception Code: 0xc0000005");
    EXPECT_EQ(lines[1], "Exception: EXCEPTION_ACCESS_VIOLATION");
    // The first frame after the two heading lines has to be the place of the fault, not the
    // reporter's own handler.
    EXPECT_NE(lines[2].find("test_crash"), std::string::npos) << lines[2];
}

TEST_F(CrashProcess, LogGrowsByOneReportPerCrash) {
    // No server: the upload fails and the reports are still kept.
    write_settings(closed_loopback_port());
    for (int i = 0; i < 2; ++i) {
        child_result r = run_child(CRASH_PROBE_PATH, "segv", dir.path());
        ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
        EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    }
    const std::string log = read_file(dir.path() / "crash_dump.log");
    std::size_t heads = 0;
    // Stepping one character past each match lets the next search find the following heading. Two
    // are expected because the second run appends to the log instead of replacing it, and each run
    // keeps a report folder of its own.
    for (std::size_t at = 0; (at = log.find("Exception Code: ", at)) != std::string::npos; ++at) ++heads;
    EXPECT_EQ(heads, 2u);
    EXPECT_EQ(own_reports(dir.path(), "QDR").size(), 2u);
}

TEST_F(CrashProcess, CrashInsideTheCallbackStillDiesByTheFirstSignal) {
    write_settings(closed_loopback_port());
    child_result r = run_child(CRASH_PROBE_PATH, "callback-crash", dir.path());
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(WIFSIGNALED(r.status));
    // The callback faults while the abort is being handled. The second fault must neither hang the
    // process nor replace the first signal, so the status says SIGABRT and the kept report still
    // has the abort's code.
    EXPECT_EQ(WTERMSIG(r.status), SIGABRT);
    auto reports = own_reports(dir.path(), "QDR");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(read_file(reports[0] / "crash.txt").find("Exception Code: 0x40000015\n"), std::string::npos);
}

TEST_F(CrashProcess, NothingIsReportedAfterUninstall) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    write_settings(server.port());
    child_result r = run_child(CRASH_PROBE_PATH, "uninstalled", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    // The child has already ended, so nothing can be written or sent after these checks.
    EXPECT_FALSE(fs::exists(dir.path() / "crash_dump.log"));
    EXPECT_TRUE(own_reports(dir.path(), "QDR").empty());
    EXPECT_EQ(server.connections(), 0u);
}

// ---- the journal worker's variant ----

TEST(WorkerCrashUpload, HeaderBodyAndSerial) {
    EXPECT_EQ(worker_crash_header(worker_serial), "[\"Goods-Serial: " + worker_serial + "\", \"Channel-Serial: 001\"]");
    EXPECT_EQ(worker_crash_body("Exception Code: 0xcc000001\r\n", "Debian Build 6, 64-bit"),
              "app_version=2025.03.26.0937_LF&os_version=Debian%20Build%206%2C%2064-bit"
              "&exception_msg=Exception%20Code%3A%200xcc000001%0D%0A&user_id=0");
    // Only fifty lower-case hex digits are used as they are. Upper case, 49 digits, 51 digits and
    // an empty setting all become "UNK", and so does a text whose quotes would otherwise add an
    // entry to the header array.
    const std::pair<std::string, std::string> serials[] = {
        {worker_serial, worker_serial},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef01", "UNK"},
        {worker_serial.substr(1), "UNK"},
        {worker_serial + "0", "UNK"},
        {"0123456789abcdef0123456789abcdef0123456789abcde\", \"", "UNK"},
        {"", "UNK"},
    };
    for (const auto& [setting, used] : serials) EXPECT_EQ(worker_goods_serial(setting), used) << setting;
}

TEST(WorkerCrashUpload, WhenTheJournalIsAttached) {
    // Either reason is enough: the report names libzentrel.so, or its type is failed_parse_type.
    // In the third row no frame lies in the library and the type alone decides.
    const std::tuple<std::string, int32_t, bool> cases[] = {
        {"Exception Code: 0xc0000005\r\nlibzentrel.so 0x7f00 get_resp\r\n", crashlib::type_signal, true},
        {"Exception Code: 0xc0000005\r\ndrovik 0x5500 main\r\n", crashlib::type_signal, false},
        {"Exception Code: 0xcc000001\r\ndrovik 0x5500 main\r\n", failed_parse_type, true},
        {"Exception Code: 0xe06d7363\r\n", crashlib::type_terminate, false},
    };
    for (const auto& [text, type, attached] : cases) EXPECT_EQ(attaches_journal(text, type), attached) << text;
}

// Adds the worker's layout to the crash fixture. The probe is copied into the test's folder and
// run from there, and its reports are kept under the id QDL.
class WorkerCrashProcess : public CrashProcess {
protected:
    // The probe beside the fixture parser library, as drovik sits beside libzentrel.so.
    fs::path set_up_worker(uint16_t port) {
        fs::copy_file(WORKER_CRASH_PROBE_PATH, dir.path() / "worker_crash_probe");
        fs::copy_file(LOGFILE_FIXTURE_PATH, dir.path() / "libzentrel.so");
        write_settings(port, "worker_goods_serial=" + worker_serial + "\n");
        return dir.path() / "worker_crash_probe";
    }
    // Gives the attached journal of the only report. When there is not exactly one report it
    // returns a text that no journal matches, so the comparison fails with a readable reason.
    std::string journal_copy() {
        auto reports = own_reports(dir.path(), "QDL");
        if (reports.size() != 1) return "no single report";
        return read_file(reports[0] / "LogFile");
    }
};

TEST_F(WorkerCrashProcess, FailedParseFilesACustomReportWithTheJournal) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    fs::path probe = set_up_worker(server.port());
    child_result r = run_child(probe, "failed-parse", dir.path());
    ASSERT_TRUE(r.finished);
    // A failed parse is reported without a crash: the worker files the report and then exits
    // normally with 0.
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);

    ASSERT_TRUE(server.wait_for_requests(1));
    const std::string sent = server.requests()[0].text;
    EXPECT_NE(sent.find("\"header\":[\"Goods-Serial: " + worker_serial + "\", \"Channel-Serial: 001\"]"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("app_version=2025.03.26.0937_LF&os_version="), std::string::npos) << sent;
    // This code has no name line, so the probe's own frame follows directly after the code's
    // "%0D%0A".
    EXPECT_NE(sent.find("&exception_msg=Exception%20Code%3A%200xcc000001%0D%0Aworker_crash_probe%200x"),
              std::string::npos)
        << sent;
    // The worker's frame lines carry no module offset.
    EXPECT_EQ(sent.find("%2B0x"), std::string::npos) << sent;
    // Unlike the main program, the worker does not keep a crash_dump.log.
    EXPECT_FALSE(fs::exists(dir.path() / "crash_dump.log"));
    EXPECT_EQ(journal_copy(), "RSTR raw journal of the fixture");
}

TEST_F(WorkerCrashProcess, CrashInTheParserLibraryAttachesTheJournal) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    fs::path probe = set_up_worker(server.port());
    child_result r = run_child(probe, "parser-crash", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    ASSERT_TRUE(server.wait_for_requests(1));
    const std::string sent = server.requests()[0].text;
    // The library's name directly after the heading lines means that the first frame lies in the
    // parser, which is what causes the journal to be attached.
    EXPECT_NE(sent.find("Exception%3A%20EXCEPTION_ACCESS_VIOLATION%0D%0Alibzentrel.so%200x"), std::string::npos)
        << sent;
    EXPECT_EQ(journal_copy(), "RSTR raw journal of the fixture");
}

TEST_F(WorkerCrashProcess, CrashElsewhereAttachesNothing) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    fs::path probe = set_up_worker(server.port());
    child_result r = run_child(probe, "segv", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    ASSERT_TRUE(server.wait_for_requests(1));
    auto reports = own_reports(dir.path(), "QDL");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(fs::exists(reports[0] / "crash.txt"));
    // The report itself is still kept and uploaded; only the journal is left out, and no copy of
    // it is left in the worker's folder either.
    EXPECT_FALSE(fs::exists(reports[0] / "LogFile"));
    EXPECT_FALSE(fs::exists(dir.path() / journal_attachment_path));
}

TEST_F(WorkerCrashProcess, AJournalAttachedOnceIsNotCarriedIntoTheNextReport) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    fs::path probe = set_up_worker(server.port());
    child_result r = run_child(probe, "failed-parse-then-segv", dir.path());
    ASSERT_TRUE(r.finished && WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    ASSERT_TRUE(server.wait_for_requests(2));
    auto reports = own_reports(dir.path(), "QDL");
    ASSERT_EQ(reports.size(), 2u);
    for (const fs::path& report : reports) {
        // The order in which a folder is listed is not fixed, so each report is recognised by its
        // code. Only the failed parse may have a LogFile; the later fault in the same process must
        // not pick up the attachment again.
        const bool failed_parse =
            read_file(report / "crash.txt").find("Exception Code: 0xcc000001\n") != std::string::npos;
        EXPECT_EQ(fs::exists(report / "LogFile"), failed_parse) << report;
    }
}

// An installed program's folder is read-only to its user: the log, the
// library's reports and the worker's journal copy go to the user's state
// folder. A writable folder keeps them beside the program.
TEST_F(CrashProcess, ReportsOfAReadOnlyProgramFolderGoToTheStateFolder) {
    struct row {
        const char* name;
        bool worker;
        bool read_only;
        const char* state_home;  // XDG_STATE_HOME under the user's folder; null for unset
        const char* kept_in;     // where the reports are expected: "program" or under the user's folder
    };
    const row rows[] = {
        {"main program, writable folder", false, false, nullptr, "program"},
        {"main program, read-only folder", false, true, nullptr, ".local/state/restomel"},
        {"worker, read-only folder", true, true, "/state", "state/restomel"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir program;
        // Serves as the user's home folder, so the test does not touch the real one and can look
        // for anything written there.
        temp_dir user;
        write_settings_in(program.path(), closed_loopback_port(),
                          r.worker ? "worker_goods_serial=" + worker_serial + "\n" : "");
        fs::path probe = CRASH_PROBE_PATH;
        if (r.worker) {
            // Beside the fixture parser library, as drovik sits beside libzentrel.so.
            fs::copy_file(WORKER_CRASH_PROBE_PATH, program.path() / "worker_crash_probe");
            fs::copy_file(LOGFILE_FIXTURE_PATH, program.path() / "libzentrel.so");
            probe = program.path() / "worker_crash_probe";
        }
        // Joined as text because state_home begins with a slash: the path operator / would drop
        // the user's folder and yield "/state" alone.
        const std::string state_home = r.state_home ? user.path().string() + r.state_home : "";
        scoped_env home("HOME", user.path().c_str());
        scoped_env state("XDG_STATE_HOME", r.state_home ? state_home.c_str() : nullptr);
        std::optional<read_only_mount> locked;
        if (r.read_only) {
            // Comes after the settings and copies, which could no longer be written once the
            // folder is read-only. locked is declared after program, so it is destroyed before the
            // folder is removed.
            locked.emplace(program.path());
            // Leaves the whole test, not just this row, so where mounting is not possible only the
            // writable row has been checked.
            if (!locked->mounted()) GTEST_SKIP() << "no read-only mount here: " << std::strerror(locked->error());
        }
        const fs::path kept = std::string(r.kept_in) == "program" ? program.path() : user.path() / r.kept_in;

        // The child still starts in the program's folder, even when that is read-only, so the
        // settings are read there while the reports go elsewhere.
        child_result result = run_child(probe, r.worker ? "parser-crash" : "segv", program.path());
        ASSERT_TRUE(result.finished && WIFSIGNALED(result.status)) << result.status;
        EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);

        auto reports = own_reports(kept, r.worker ? "QDL" : "QDR");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(read_file(reports[0] / "crash.txt").find("Exception Code: 0xc0000005\n"), std::string::npos);
        if (r.worker) {
            EXPECT_EQ(read_file(reports[0] / "LogFile"), "RSTR raw journal of the fixture");
        } else {
            EXPECT_EQ(read_file(kept / "crash_dump.log").rfind("Exception Code: 0xc0000005\r\n", 0), 0u);
        }
        if (r.read_only) {
            struct stat st {};
            ASSERT_EQ(stat(kept.c_str(), &st), 0);
            // The mask removes the file type and keeps the permission bits. The state folder must
            // be open to its owner only, since reports and journals are kept in it.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            // With a writable program folder not even an empty state folder may appear in the
            // user's home.
            EXPECT_TRUE(fs::is_empty(user.path()));
        }
    }
}

TEST_F(CrashProcess, WorkerUploadSkipsUnknownImageFormat) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    // The upload is called in this process, without a child, so the settings are stored directly
    // and not through deployment.ini.
    api_server_settings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.client_certificate_pem = certs->pem("client");
    s.client_key_pem = certs->key("client");
    s.ca_certificate_pem = certs->pem("ca");
    store_api_server_settings(s);
    // This report has to be dropped before a connection is made. Had it been sent, it would be
    // request 0 and the server would have counted two connections.
    upload_worker_crash_report("Exception Code: 0x1\r\nunknown image format\r\n");
    upload_worker_crash_report("Exception Code: 0x2\r\n");
    ASSERT_TRUE(server.wait_for_requests(1));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].text.find("exception_msg=Exception%20Code%3A%200x2%0D%0A"), std::string::npos);
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
