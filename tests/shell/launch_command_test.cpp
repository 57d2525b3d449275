// launch_exec: command lines split into argument vectors and started
// without a shell; programs found as the system finds them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/os/launch_command.h"
#include "tests/shell/shell_test_support.h"

namespace {

using kit::value;
namespace fs = std::filesystem;

// Tests launching in three layers: split_command_line turns a line into words, plan_launch turns
// words into a program path and argument vector using a drive table, and the native launch_exec
// call starts the result. The reply tells only whether the program started, so the tests watch for
// the files or folders it creates, polling with a time limit. Small system tools such as touch and
// mkdir serve as the programs, because their arguments become visible as names on disk.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The started program runs on its own; wait for what it leaves behind.
std::set<std::string> wait_for_names(const fs::path& dir, std::size_t count) {
    // The 60 seconds are spent only when a name never appears; otherwise the loop ends as soon as
    // the count is reached.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (names_in(dir).size() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A little extra time lets surplus names show up, so a wrongly split argument is not missed
    // just because the expected count came first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return names_in(dir);
}

// An empty file with the owner's execute bit is enough for the lookup tests, which plan a launch
// but do not start it.
void make_executable(const fs::path& p) {
    scratch_folder::write(p, "");
    fs::permissions(p, fs::perms::owner_all);
}

// Hands back the raw reply, so a test can check that it is a boolean before reading it.
value launch(frame& f, const std::string& line) {
    return call_native(f, "launch_exec", {value::from_utf8(""), value::from_utf8(line)});
}

TEST(LaunchExec, SplitsWordsHonouringDoubleQuotes) {
    struct row {
        const char* line;
        std::vector<std::string> words;
    };
    // Quotes group text wherever they stand and are dropped: a"b c"d is the one word "ab cd". A
    // backslash is an ordinary character, even before a closing quote, so a Windows folder path
    // keeps its last one. An empty pair gives an empty word, and an unclosed quote runs to the end
    // of the line.
    const row rows[] = {
        {"update.exe \"https://example.test/p.zip\"", {"update.exe", "https://example.test/p.zip"}},
        {"explorer.exe \"C:/out\\恢复的文件\\\"", {"explorer.exe", "C:/out\\恢复的文件\\"}},
        {"\"/opt/we chat/wechat\" --arg", {"/opt/we chat/wechat", "--arg"}},
        {"  a \t b  ", {"a", "b"}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"open quote", {"open quote"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(split_command_line(r.line), r.words) << r.line;
}

TEST(LaunchExec, FindsProgramsAsTheSystemWould) {
    scratch_folder tmp;
    const fs::path program_folder = tmp.root() / "program";
    make_executable(program_folder / "update.exe");
    scratch_folder::write(program_folder / "readme.txt", "not a program");
    // C: stands for the root folder, D: is known but has no mount point, and E: is left out of the
    // table.
    std::vector<os::drive> table(2);
    table[0].letter = "C";
    table[0].mount_point = "/";
    table[1].letter = "D";  // not mounted

    auto plan = [&](std::vector<std::string> words) { return plan_launch(words, table, program_folder.string()); };
    auto p = plan({"update.exe", "https://example.test/p.zip"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->program, (program_folder / "update.exe").string());
    EXPECT_EQ(p->argv, (std::vector<std::string>{p->program, "https://example.test/p.zip"}));
    ASSERT_TRUE(plan({"true"}));
    // Found through the system's search path, whose folder may differ between machines, so only
    // the file name is compared.
    EXPECT_EQ(fs::path(plan({"true"})->program).filename(), "true");
    ASSERT_TRUE(plan({"C:\\bin\\true"}));
    // The drive prefix gives way to the mount point "/" and backslashes turn into slashes:
    // C:\bin\true becomes /bin/true.
    EXPECT_EQ(plan({"C:\\bin\\true"})->program, "/bin/true");
    // No plan for unknown names, drives that are unmounted or unlisted, a file without the execute
    // bit, a folder, an empty word or no words at all.
    for (std::vector<std::string> missing : {std::vector<std::string>{"no-such-program-restomel"},
                                             {"/no/such/program"},
                                             {"D:/bin/true"},
                                             {"E:/bin/true"},
                                             {"readme.txt"},
                                             {tmp.root().string()},
                                             {""},
                                             {}})
        EXPECT_FALSE(plan(missing)) << (missing.empty() ? "(none)" : missing[0]);
}

TEST(LaunchExec, ExplorerOpensTheFolderWithTheDesktopsOpener) {
    scratch_folder tmp;
    const fs::path bin = tmp.root() / "bin";
    fs::create_directories(bin);
    // A stand-in opener that leaves the folder it was given behind.
    fs::create_symlink("/bin/mkdir", bin / "xdg-open");
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

    std::vector<os::drive> table(1);
    table[0].letter = "C";
    table[0].mount_point = tmp.root().string();
    auto p = plan_launch({"explorer.exe", "C:/out\\恢复的文件\\"}, table, "");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->argv, (std::vector<std::string>{"xdg-open", tmp.root().string() + "/out/恢复的文件/"}));
    EXPECT_FALSE(plan_launch({"EXPLORER.EXE"}, table, ""));

    frame f({"restomel"});
    // The blank in the name shows that the quoted path reaches the opener as one argument; split
    // in two, this folder would never appear.
    const fs::path target = tmp.root() / "opened folder";
    EXPECT_TRUE(launch(f, "explorer.exe \"" + target.string() + "\"").get_bool());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::is_directory(target) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::is_directory(target));
    setenv("PATH", saved.c_str(), 1);
}

TEST(LaunchExec, RepliesWhetherTheProgramStarted) {
    scratch_folder tmp;
    frame f({"restomel"});
    scratch_folder::write(tmp.root() / "plain.txt", "x");
    EXPECT_TRUE(launch(f, "/bin/true").get_bool());
    EXPECT_TRUE(launch(f, "true --ignored").get_bool());
    const std::vector<std::string> lines = {
        "/no/such/program", "no-such-program-restomel --x", "\"\"", "", "   ", (tmp.root() / "plain.txt").string(),
        tmp.root().string()};
    for (const auto& line : lines) {
        value v = launch(f, line);
        // A failed launch must answer with a real false, not with an undefined or other empty
        // value.
        ASSERT_TRUE(v.is_bool()) << line;
        EXPECT_FALSE(v.get_bool()) << line;
    }
}

TEST(LaunchExec, AQuotedWordWithBlanksStaysOneArgument) {
    scratch_folder tmp;
    frame f({"restomel"});
    const fs::path out = tmp.root() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(launch(f, "/bin/touch \"" + (out / "a b").string() + "\" " + (out / "c").string()).get_bool());
    // Had the quotes been ignored, touch would have made "a" here instead of "a b".
    EXPECT_EQ(wait_for_names(out, 2), (std::set<std::string>{"a b", "c"}));
}

TEST(LaunchExec, ShellSyntaxIsNotInterpreted) {
    scratch_folder tmp;
    frame f({"restomel"});
    const fs::path out = tmp.root() / "out";
    fs::create_directories(out);
    const std::string d = out.string() + "/";
    // Each name holds something a shell would act on, but no blank, since the names go into the
    // line unquoted and a blank would split them.
    const std::set<std::string> names = {"one;two", "$(id)", "`id`", "four|five", "six>seven", "a&&b", "$HOME", "*"};
    std::string line = "/bin/touch";
    for (const auto& n : names) line += " " + d + n;
    ASSERT_TRUE(launch(f, line).get_bool());
    EXPECT_EQ(wait_for_names(out, names.size()), names);
}

}  // namespace
