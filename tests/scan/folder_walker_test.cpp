// The folder walker: delivery in batches, no links, pause and stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "main/scan/folder_walker.h"
#include "platform/base/utf_convert.h"

namespace {

namespace fs = std::filesystem;

// Runs finders over a small real folder tree and checks which files reach the consumer and that
// the group finishes. Each test builds its files under a root named by process id, starts finders
// in a shared group, then drains the group on a second thread while the test thread polls for
// completion. Results are read only after that thread is joined, since they are filled without a
// lock.
class FolderWalker : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("walker." + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Docs" / "sub");
    }
    void TearDown() override { fs::remove_all(root); }
    void make(const fs::path& p, std::size_t size = 3) { std::ofstream(p) << std::string(size, 'x'); }
    // Polls 100 times at 50 ms, so a group that never finishes gives false after about five
    // seconds instead of hanging here.
    bool wait_done(fs_finder::finder_group& g) {
        for (int i = 0; i < 100; ++i) {
            if (g.all_done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    fs::path root;
};

TEST_F(FolderWalker, DeliversRegularFilesOnceWithoutFollowingLinks) {
    for (int i = 0; i < 2500; ++i) make(root / "Docs" / ("f" + std::to_string(i)));
    // Seven bytes, against three for the others, lets the callback pick this file out by size.
    make(root / "Docs" / "sub" / "inner.txt", 7);
    // Points back at its own ancestor, so following it would re-enter Docs under ever longer
    // paths.
    fs::create_symlink(root / "Docs", root / "Docs" / "sub" / "loop");
    fs::create_symlink(root / "Docs" / "f1", root / "Docs" / "link.txt");
    ::mkfifo((root / "Docs" / "pipe").c_str(), 0600);

    auto group = std::make_shared<fs_finder::finder_group>();
    group->add(fs_finder::finder::start(base::text_to_utf16((root / "Docs").string()), group));
    // A start folder that doesn't exist must still let the group reach all_done.
    group->add(fs_finder::finder::start(base::text_to_utf16((root / "missing").string()), group));
    std::set<std::u16string> seen;
    std::u16string inner_relative;
    std::thread consumer([&] {
        group->run([&](fs_finder::file_t f) {
            if (f.size == 7) inner_relative = f.relative_path;
            seen.insert(f.full_path);
        });
    });
    ASSERT_TRUE(wait_done(*group));
    consumer.join();
    // 2500 numbered files plus inner.txt; the two links and the pipe add no path.
    EXPECT_EQ(seen.size(), 2501u);
    EXPECT_EQ(inner_relative, u"/Docs/sub/inner.txt");
}

TEST_F(FolderWalker, StopEndsAPausedWalk) {
    make(root / "Docs" / "a");
    auto group = std::make_shared<fs_finder::finder_group>();
    group->add(fs_finder::finder::start(base::text_to_utf16((root / "Docs").string()), group));
    // The pause is not lifted before the wait, so stopping has to work while it is set.
    group->set_paused(true);
    group->set_stopped(true);
    std::thread consumer([&] { group->run([](fs_finder::file_t) {}); });
    ASSERT_TRUE(wait_done(*group));
    consumer.join();
}

}  // namespace
