// Where the program's own files go: beside a build tree or portable copy,
// never into an installed program folder, not even one root may write to.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/state_folder.h"

namespace fs = std::filesystem;

namespace {

class StateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/restomel-state.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        program_ = root_ / "program";
        fs::create_directories(program_);
        previous_ = fs::current_path();
        fs::current_path(program_);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override {
        fs::current_path(previous_);
        unsetenv("XDG_STATE_HOME");
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_, program_, previous_;
};

TEST_F(StateFolder, WritableProgramFolderKeepsItsFiles) {
    EXPECT_EQ(os::state_folder(), program_.string());
    EXPECT_EQ(os::config_folder(), program_.string());
    EXPECT_EQ(os::state_file("crash_dump.log"), (program_ / "crash_dump.log").string());
    EXPECT_FALSE(fs::exists(root_ / "state"));
}

TEST_F(StateFolder, InstalledFolderIsNeverWritten) {
    std::ofstream(program_ / "installed") << "";
    ASSERT_EQ(access(".", W_OK), 0) << "the test needs a folder it may write to";
    const auto before = fs::last_write_time(program_);

    EXPECT_EQ(os::state_folder(), (root_ / "state/restomel").string());
    EXPECT_EQ(os::config_folder(), (root_ / "config/restomel").string());
    EXPECT_EQ(os::state_file("list.txt"), (root_ / "state/restomel/list.txt").string());
    EXPECT_EQ(fs::status(root_ / "state/restomel").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::last_write_time(program_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(program_), fs::directory_iterator()), 1);
}

// A copy on read-only media, marked or not.
TEST_F(StateFolder, ReadOnlyFolderSendsFilesToTheUser) {
    const std::string folder = program_.string();
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here (needs root)";
    const bool read_only = mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
                           chdir(folder.c_str()) == 0;
    const std::string state = os::state_folder();
    fs::current_path(root_);
    umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(state, (root_ / "state/restomel").string());
}

TEST_F(StateFolder, InstalledWithoutUserFolderWritesNothing) {
    std::ofstream(program_ / "installed") << "";
    unsetenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    const std::string saved = home != nullptr ? home : "";
    // A relative base counts as none, and so does a home that cannot hold it.
    setenv("XDG_STATE_HOME", "relative", 1);
    setenv("HOME", (program_ / "installed").c_str(), 1);
    EXPECT_EQ(os::state_folder(), "");
    EXPECT_EQ(os::state_file("crash_dump.log"), "");
    if (home != nullptr) setenv("HOME", saved.c_str(), 1);
    else unsetenv("HOME");
}

}  // namespace
