// child_process with real processes: what the child is given, exit codes,
// the process group kill, and the lifeline that ends the worker when its
// parent is killed outright.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/os/child_process.h"
#include "proto/call_token.h"
#include "tests/worker/worker_harness.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChildProcess, ChildGetsNullStreamsALifelineItsOwnGroupAndTheExtraEnvironment) {
    temp_folder folder;
    std::string report = folder.path() + "/report";
    setenv("TEST_ENTRY", "from-parent", 1);
    child_process child(LIFELINE_PARENT_PATH, {"report", report}, {"TEST_ENTRY=from-launcher"});
    ASSERT_TRUE(child.start());
    EXPECT_EQ(child.wait_for_exit(wait_limit), 0);
    EXPECT_EQ(read_file(report), "/dev/null\n/dev/null\n/dev/null\nfifo\nfrom-launcher\nleader\n");
}

TEST(ChildProcess, StartFailuresAndExitCodes) {
    EXPECT_FALSE(child_process("/nonexistent/program", {}).start());
    EXPECT_FALSE(child_process("relative/program", {}).start());
    EXPECT_FALSE(child_process("", {}).start());

    child_process fails("/bin/false", {});
    ASSERT_TRUE(fails.start());
    EXPECT_EQ(fails.wait_for_exit(wait_limit), 1);
    EXPECT_FALSE(fails.running());

    child_process sleeper("/bin/sleep", {"60"});
    ASSERT_TRUE(sleeper.start());
    EXPECT_TRUE(sleeper.running());
    EXPECT_FALSE(sleeper.exit_code().has_value());
    sleeper.terminate();
    EXPECT_FALSE(sleeper.running());
    EXPECT_EQ(sleeper.exit_code(), 128 + SIGKILL);
}

bool gone(pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// The worker must die with the main program, however the main program ends
// and whichever of its threads started the worker.
TEST(ChildProcess, WorkerDiesWhenItsParentIsKilled) {
    // Orphans come to this process, so the worker's end can be observed.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    worker_folder folder(true);
    temp_folder scratch;
    std::string pid_file = scratch.path() + "/pid";
    std::string token = proker::make_call_token();
    fake_main_program main_program(token);

    child_process parent(LIFELINE_PARENT_PATH,
                         {"start", pid_file, folder.program(), std::to_string(main_program.port())},
                         {std::string(proker::token_environment_name) + "=" + token});
    ASSERT_TRUE(parent.start());
    ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }));
    pid_t worker = std::stoi(read_file(pid_file));
    ASSERT_GT(worker, 0);
    // The worker is up and serving before its parent goes.
    ASSERT_TRUE(main_program.wait_for_worker_port().has_value());
    ASSERT_EQ(kill(worker, 0), 0);

    parent.terminate();  // SIGKILL: no handler, no destructor runs in the parent
    EXPECT_TRUE(eventually([&] { return gone(worker); }));
    if (!gone(worker)) kill(worker, SIGKILL);
}

}  // namespace
