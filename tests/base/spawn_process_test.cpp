// Programs started through the base layer: real children, checked through
// what they write and what /proc says about them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/spawn_process.h"

namespace {

namespace fs = std::filesystem;

// A scratch file the child writes into, removed afterwards.
struct out_file {
    fs::path path;
    out_file() {
        std::string templ = (fs::path(::testing::TempDir()) / "spawn_outXXXXXX").string();
        // mkstemp creates the file and writes the chosen name over the X's in templ, so templ has
        // to be a mutable string. The descriptor is closed at once because the child opens the
        // file by name.
        const int fd = mkstemp(templ.data());
        if (fd >= 0) close(fd);
        path = templ;
    }
    ~out_file() { fs::remove(path); }
    // Reads the file afresh on each call, so call it after the child has exited. A file that
    // cannot be opened gives an empty string.
    std::string text() const {
        std::ifstream f(path);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
};

// /bin/sh running script with "$0" naming out.
base::spawn_request shell(const std::string& script, const out_file& out) {
    base::spawn_request r;
    r.program = "/bin/sh";
    // With sh -c, the argument after the script becomes $0. The path thus reaches the script as
    // data and needs no quoting inside the script text.
    r.argv = {"sh", "-c", script, out.path.string()};
    return r;
}

// bash rather than sh where descriptors above 9 are named.
base::spawn_request bash(const std::string& script, const out_file& out) {
    base::spawn_request r = shell(script, out);
    r.program = "/bin/bash";
    // Bash looks at the name it is started under: called "sh" it would switch to its POSIX mode.
    r.argv[0] = "bash";
    return r;
}

// Gives the exit status, or 128 plus the signal number if a signal ended the child, so SIGKILL (9)
// reads as 137 and is not taken for success. A wait broken off by a signal is started again.
int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A program that did not start gives -1, which no exit status (0 to 255) can equal, so a caller
// comparing with 0 fails as well.
int run(const base::spawn_request& r) {
    auto pid = base::spawn_process(r);
    EXPECT_TRUE(pid);
    return pid ? wait_exit(*pid) : -1;
}

// Both ends of a pipe, closed with the object. An end of -1 is not held, either because pipe2
// failed or because it was closed early.
struct pipe_ends {
    int read = -1, write = -1;
    // By default neither end survives exec, so a child sees one only if it is handed over. Passing
    // 0 makes both ends inheritable.
    explicit pipe_ends(int flags = O_CLOEXEC) {
        int ends[2];
        if (pipe2(ends, flags) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~pipe_ends() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
    void close_write() {
        close(write);
        // Without this the destructor would close the same number again, and by then it could
        // belong to another open file.
        write = -1;
    }
};

TEST(SpawnProcess, StandardStreamsAreTheNullDevice) {
    // The shell's own descriptors, read before any redirection of its output.
    out_file out;
    // readlink runs inside $(...), where its own output is a pipe, so it looks at the shell
    // through $$, which keeps the shell's pid there. The answer waits in x, and only echo is
    // redirected to the file.
    EXPECT_EQ(run(shell("x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$x\" > \"$0\"", out)), 0);
    EXPECT_EQ(out.text(), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(SpawnProcess, EnvironmentIsTheOneGiven) {
    ASSERT_EQ(setenv("RESTOMEL_SPAWN_PARENT", "parent", 1), 0);
    struct env_case {
        const char* what;
        std::optional<std::vector<std::string>> environment;
        std::string expected;
    };
    // The shell expands an unset variable to nothing, so "parent|" means the child variable was
    // absent and "|child" that the parent's did not come through. The last row is built while the
    // parent variable is set, so its "new" has an entry to replace.
    const env_case cases[] = {
        {"the starting program's", std::nullopt, "parent|\n"},
        {"only the list", std::vector<std::string>{"RESTOMEL_SPAWN_CHILD=child"}, "|child\n"},
        {"added and replaced", base::environment_with({"RESTOMEL_SPAWN_PARENT=new", "RESTOMEL_SPAWN_CHILD=c"}),
         "new|c\n"},
    };
    for (const auto& c : cases) {
        out_file out;
        // The row with only one variable leaves the child without PATH. That does no harm: the
        // program is an absolute path and echo is built into the shell.
        auto r = shell("echo \"$RESTOMEL_SPAWN_PARENT|$RESTOMEL_SPAWN_CHILD\" > \"$0\"", out);
        r.environment = c.environment;
        EXPECT_EQ(run(r), 0) << c.what;
        EXPECT_EQ(out.text(), c.expected) << c.what;
    }
    unsetenv("RESTOMEL_SPAWN_PARENT");
}

TEST(SpawnProcess, EnvironmentWithReplacesEntriesOfTheSameName) {
    ASSERT_EQ(setenv("RESTOMEL_SPAWN_TWICE", "old", 1), 0);
    const auto merged = base::environment_with({"RESTOMEL_SPAWN_TWICE=new", "RESTOMEL_SPAWN_X=1"});
    // merged already holds its own strings, so the variable can go before the checks, and a failed
    // check leaves nothing behind for later tests.
    unsetenv("RESTOMEL_SPAWN_TWICE");
    // Counts entries rather than looking one up, because a list holding both the old and the new
    // value would still contain the new one. The "=" in the prefix keeps longer names out of the
    // count.
    auto named = [&](const std::string& prefix) {
        return std::count_if(merged.begin(), merged.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_EQ(named("RESTOMEL_SPAWN_TWICE="), 1);
    EXPECT_NE(std::find(merged.begin(), merged.end(), "RESTOMEL_SPAWN_TWICE=new"), merged.end());
    EXPECT_EQ(named("RESTOMEL_SPAWN_X="), 1);
    EXPECT_EQ(named("RESTOMEL_SPAWN_TWICE_NOT="), 0);
}

// A descriptor number not open here (whatever the test runner left open).
int unused_descriptor() {
    // F_GETFD fails on a number that is not open. The pipes are opened before this is called, so
    // the result differs from their numbers; -1 means nothing was free, which the caller rules
    // out.
    for (int fd = 20; fd < 1000; ++fd)
        if (fcntl(fd, F_GETFD) < 0) return fd;
    return -1;
}

TEST(SpawnProcess, DescriptorsHandedOverOrClosed) {
    // A close-on-exec pipe handed over at another number and at its own,
    // and an inherited descriptor that close_others shuts.
    pipe_ends handed, inherited(0);
    ASSERT_GE(handed.write, 0);
    ASSERT_GE(inherited.write, 0);
    const int spare = unused_descriptor();
    ASSERT_GT(spare, 0);
    // Tries to duplicate each number in turn and prints o if it is open, c if not, so the letters
    // stand in the order of the list. Nothing is written to the descriptors, and the braces let
    // 2>/dev/null swallow bash's own complaint about a bad one.
    const std::string probe = "for n in " + std::to_string(spare) + " " + std::to_string(handed.write) + " " +
                              std::to_string(inherited.write) +
                              "; do if { true >&$n; } 2>/dev/null; then printf o; else printf c; fi; done > \"$0\"";
    struct fd_case {
        const char* what;
        // Each pair is the number here, then the number in the child.
        std::vector<std::pair<int, int>> descriptors;
        bool close_others;
        std::string expected;  // the spare number, the pipe's own, the inherited one: open or closed
    };
    // In "oco" the pipe is open at the spare number while its old number went at exec. "coo" needs
    // the close-on-exec flag cleared: dup2 onto the same number leaves that flag set, so
    // duplicating alone would give "cco".
    const fd_case cases[] = {
        {"moved to the spare number", {{handed.write, spare}}, false, "oco"},
        {"kept at its number", {{handed.write, handed.write}}, false, "coo"},
        {"nothing handed over", {}, false, "cco"},
        {"close_others", {}, true, "ccc"},
    };
    for (const auto& c : cases) {
        out_file out;
        auto r = bash(probe, out);
        r.descriptors = c.descriptors;
        r.close_others = c.close_others;
        EXPECT_EQ(run(r), 0) << c.what;
        EXPECT_EQ(out.text(), c.expected) << c.what;
    }
    // Bytes written at the handed-over number reach the pipe.
    out_file out;
    auto r = bash("printf hand >&" + std::to_string(spare), out);
    r.descriptors = {{handed.write, spare}};
    EXPECT_EQ(run(r), 0);
    // The child has exited, and its four bytes wait in the pipe. With this last write end closed,
    // a child that wrote nothing makes the read return 0 instead of blocking.
    handed.close_write();
    char got[8] = {};
    EXPECT_EQ(read(handed.read, got, sizeof got), 4);
    EXPECT_STREQ(got, "hand");
}

// What follows "name:" in the process's status file, leading tab included, or an empty string if
// there is no such line or process.
std::string status_line(pid_t pid, const std::string& name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
    return {};
}

TEST(SpawnProcess, OwnGroupOrSessionAndCleanSignals) {
    // The starter blocks and ignores signals; the child must not inherit that.
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {
    }, old_action{};
    // Handlers are reset by exec, but an ignored signal stays ignored and the blocked mask is
    // kept, so the child is clean only if the spawn resets both.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_action), 0);

    for (auto grouping : {base::spawn_request::detach::own_group, base::spawn_request::detach::own_session}) {
        const bool session = grouping == base::spawn_request::detach::own_session;
        pipe_ends hold;
        out_file out;
        // The child waits on the pipe until the test has looked at it.
        auto r = shell("read x <&3 || true", out);
        r.descriptors = {{hold.read, 3}};
        r.grouping = grouping;
        auto pid = base::spawn_process(r);
        ASSERT_TRUE(pid);
        // Holds for both groupings, since a new session also starts a new process group. Only
        // own_session makes the child a session leader.
        EXPECT_EQ(getpgid(*pid), *pid) << session;
        EXPECT_EQ(getsid(*pid) == *pid, session) << session;
        // Signals 1-31; above them the C library keeps its own.
        for (const char* field : {"SigBlk", "SigIgn"}) {
            const std::string mask = status_line(*pid, field);
            ASSERT_FALSE(mask.empty()) << field;
            // Bit n-1 stands for signal n, so the mask covers 1 to 31. On Linux for x86 a leaked
            // SIGUSR1 (10) would show as 0x200 and SIGUSR2 (12) as 0x800. stoull skips the leading
            // tab.
            EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7FFFFFFFull, 0u) << field << mask << " " << session;
        }
        // This is the only write end, as close-on-exec kept it out of the child, so closing it
        // ends the child's read.
        hold.close_write();
        EXPECT_EQ(wait_exit(*pid), 0) << session;
    }
    sigaction(SIGUSR2, &old_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(SpawnProcess, RefusesWhatCannotStart) {
    const out_file out;
    struct refuse_case {
        const char* what;
        base::spawn_request request;
    };
    // Each request built from shell() would start as it stands, so a refusal can come only from
    // the field changed afterwards.
    auto handing_and_closing = shell("true", out);
    handing_and_closing.descriptors = {{0, 5}};
    handing_and_closing.close_others = true;
    auto no_argv = shell("true", out);
    no_argv.argv.clear();
    refuse_case cases[] = {
        {"a relative path", {"sh", {"sh", "-c", "true"}}},
        {"a missing program", {"/nonexistent/restomel-nothing", {"x"}}},
        {"no argv", no_argv},
        {"handing over and closing all at once", handing_and_closing},
    };
    // The missing program is found out only at exec, yet it has to come back as a failed start and
    // not as a child with an odd exit status.
    for (const auto& c : cases) EXPECT_FALSE(base::spawn_process(c.request)) << c.what;
}

}  // namespace
