// Language tables of both editions, read from real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "main/shell/lang.h"
#include "tests/support/read_only_mount.h"

namespace {

namespace fs = std::filesystem;

// Runs the language tables against real files in a scratch folder, made the current directory
// because lang.ini and the locales folder are given by relative path. A test writes its files, has
// lang::lang load them, then checks what translate, get_locales and set_locale report. The tests
// give lang::lang either JSON text, which becomes the one built-in table, or empty text, which
// makes it read the locales folder and lang.ini. Files must be written before that call. The
// loaded tables and the current language belong to the process and outlive a test, so SetUp resets
// them.
class Languages : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        // The process id and the test name keep folders apart, so test processes running side by
        // side do not share a lang.ini.
        dir_ = fs::temp_directory_path() / ("restomel-lang-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // Comes before the set_locale call below, which can save its choice to lang.ini in the
        // current folder.
        fs::current_path(dir_);
        // Each test starts from the one built-in language, current.
        lang::lang("{}");
        lang::set_locale(u"zh-cn");
    }
    void TearDown() override {
        // Leave the folder before deleting it: in a removed directory the next current_path()
        // would throw.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void write(const fs::path& p, const std::string& text) {
        // A bare name such as lang.ini has an empty parent path, so "." is created instead, which
        // already exists.
        fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // the caller goes on.
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as empty text, so a missing lang.ini fails a comparison
    // with an id instead of throwing.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path old_, dir_;
};

TEST_F(Languages, BuiltInEditionHasOneLanguage) {
    // The first three bytes are a UTF-8 byte order mark, which the loader has to pass over before
    // the JSON begins.
    lang::lang("\xEF\xBB\xBF{\"NAME\": \"x\", \"NAT_DDELETED\": \"已删除的文件\"}");
    kit::value table = lang::get_locales();
    ASSERT_EQ(table.get_item("list").length(), 1u);
    EXPECT_EQ(table.get_item("list").get_item(std::size_t(0)).get_item("id").to_utf8(), "zh-cn");
    // The built-in edition lists a fixed name; the "x" under NAME in the text above is not used.
    EXPECT_EQ(table.get_item("list").get_item(std::size_t(0)).get_item("name").to_utf8(), "简体中文");
    EXPECT_EQ(table.get_item("default").to_utf8(), "zh-cn");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"已删除的文件");
    EXPECT_EQ(lang::translate(u"NAT_MISSING"), u"NoText");
}

TEST_F(Languages, InternationalEditionSwitchesAndRemembers) {
    write("lang.ini", "en");
    write("locales/en.json", R"({"NAME": "English", "NAT_DDELETED": "Deleted files", "NAT_ONLY_EN": "x"})");
    write("locales/zh-cn.json", R"({"NAME": "简体中文", "NAT_DDELETED": "已删除的文件"})");
    // Only the .json files become languages: the list below has two entries although the folder
    // holds three files.
    write("locales/readme.txt", "not a language");
    lang::lang("");
    kit::value table = lang::get_locales();
    EXPECT_EQ(table.get_item("list").length(), 2u);
    EXPECT_EQ(table.get_item("default").to_utf8(), "en");
    EXPECT_EQ(table.get_item("en").get_item("NAME").to_utf8(), "English");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"Deleted files");

    EXPECT_EQ(lang::set_locale(u"zh-cn"), u"zh-cn");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"已删除的文件");
    EXPECT_EQ(lang::translate(u"NAT_ONLY_EN"), u"NoText");  // no fallback to another language
    EXPECT_EQ(read("lang.ini"), "zh-cn");
    EXPECT_FALSE(fs::exists("lang.ini.tmp"));
}

TEST_F(Languages, LangIniIsTakenAsItStands) {
    // The line break is not trimmed. The id stays "en\n", which matches no loaded table, so the
    // lookup gives NoText although en.json has the key.
    write("lang.ini", "en\n");
    write("locales/en.json", R"({"NAT_DDELETED": "Deleted files"})");
    lang::lang("");
    EXPECT_EQ(lang::current_language(), u"en\n");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"NoText");
}

TEST_F(Languages, LargeAndBadFiles) {
    std::string big = R"({"NAME": "Big", "NAT_LAST": "end")";
    // An entry is 28 bytes plus the digits of its number, 33 for K19999, so the file comes to
    // about 649,000 bytes.
    for (int i = 0; i < 20000; ++i) big += ",\"K" + std::to_string(i) + "\": \"" + std::string(20, 'v') + "\"";
    big += "}";
    // Guards the premise of the test: with a smaller file, a reader that stops after 262144 bytes
    // would pass too.
    ASSERT_GT(big.size(), 262144u);
    write("locales/big.json", big);
    write("locales/bad.json", "{not json");
    write("lang.ini", "big");
    lang::lang("");
    // Read whole: the key near the end of a large file is there.
    EXPECT_EQ(lang::translate(u"K19999"), u"vvvvvvvvvvvvvvvvvvvv");
    kit::value list = lang::get_locales().get_item("list");
    ASSERT_EQ(list.length(), 2u);
    // Looked up by id, so the test does not depend on the order of the list. A file that does not
    // parse is still listed, with an empty name.
    bool bad_listed = false;
    for (std::size_t i = 0; i < list.length(); ++i)
        if (list.get_item(i).get_item("id").to_utf8() == "bad")
            bad_listed = list.get_item(i).get_item("name").to_utf8().empty();
    EXPECT_TRUE(bad_listed);
}

TEST_F(Languages, AnUnknownIdLeavesTheLanguageAndLangIniAsTheyAre) {
    write("lang.ini", "en");
    write("locales/en.json", R"({"NAT_RECPREFIX": "Recovered"})");
    write("locales/zh-cn.json", R"({"NAT_RECPREFIX": "恢复的文件"})");
    lang::lang("");
    // Tries an id without a file, an empty one, one with a line break, one in the wrong case and
    // one that is a text key. Ids have to match exactly.
    for (const char16_t* id : {u"fr", u"", u"en\n", u"EN", u"NAT_RECPREFIX"}) {
        const std::u16string given(id);
        EXPECT_EQ(lang::set_locale(given), u"en") << read("lang.ini");
        EXPECT_EQ(lang::current_language(), u"en");
        EXPECT_EQ(lang::translate(u"NAT_RECPREFIX"), u"Recovered");
        EXPECT_EQ(read("lang.ini"), "en");
    }
    // The built-in edition knows only its own language.
    lang::lang(R"({"NAT_RECPREFIX": "恢复的文件"})");
    EXPECT_EQ(lang::set_locale(u"zh-cn"), u"zh-cn");
    // set_locale returns the language in force, not the one asked for. English is refused here
    // although locales/en.json is still in the folder, because the built-in text was loaded last.
    EXPECT_EQ(lang::set_locale(u"en"), u"zh-cn");
    EXPECT_EQ(lang::translate(u"NAT_RECPREFIX"), u"恢复的文件");
    EXPECT_EQ(read("lang.ini"), "zh-cn");
}

// Sets an environment variable (or unsets it, for null) until it goes.
class scoped_env {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    scoped_env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~scoped_env() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    // The pointer is kept, not the text, so the name must outlive the object. The callers pass
    // literals.
    const char* name_;
    std::string old_;
    // Tells a variable that was unset from one that was set to empty text; the destructor restores
    // the two differently.
    bool had_ = false;
};

// The choice survives a restart wherever the program folder stands: beside
// the program when it is writable, in the user's configuration folder when
// it is not (an installed program); the shipped lang.ini is the default
// until the user chooses.
TEST_F(Languages, TheChoiceSurvivesARestart) {
    struct row {
        const char* name;
        bool read_only;
        const char* config_home;  // XDG_CONFIG_HOME, under the scratch folder when not absolute
        const char* kept_at;      // where lang.ini is expected, under the scratch folder
    };
    const row rows[] = {
        {"writable program folder", false, nullptr, "program/lang.ini"},
        {"read-only, default configuration home", true, nullptr, "home/.config/restomel/lang.ini"},
        {"read-only, configuration home set", true, "/config", "config/restomel/lang.ini"},
        {"read-only, relative configuration home ignored", true, "config", "home/.config/restomel/lang.ini"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The row's index names its folder, "0" for the first row, so no row finds a lang.ini left
        // by an earlier one.
        const fs::path root = dir_ / std::to_string(&r - rows);
        const fs::path program = root / "program";
        write(program / "lang.ini", "en");
        write(program / "locales/en.json", R"({"NAT_DDELETED": "Deleted files"})");
        write(program / "locales/zh-cn.json", R"({"NAT_DDELETED": "已删除的文件"})");
        fs::create_directories(root / "home");
        // For the third row "/config" becomes <scratch>/2/config, an absolute path. "config" in
        // the fourth is passed on as it is, to show that a relative value is ignored.
        const std::string config_home =
            r.config_home == nullptr ? "" : (r.config_home[0] == '/' ? (root.string() + r.config_home) : r.config_home);
        scoped_env home("HOME", (root / "home").c_str());
        scoped_env config("XDG_CONFIG_HOME", r.config_home ? config_home.c_str() : nullptr);

        // Filled only for read-only rows and destroyed at the end of each pass. The program's
        // files are written above because the folder takes no writes once it is mounted.
        std::optional<read_only_mount> locked;
        if (r.read_only) {
            locked.emplace(program);
            // GTEST_SKIP returns from the whole test, so the rows after this one do not run
            // either.
            if (!locked->mounted()) GTEST_SKIP() << "no read-only mount here: " << std::strerror(locked->error());
        }
        fs::current_path(program);

        lang::lang("");
        EXPECT_EQ(lang::current_language(), u"en");
        EXPECT_EQ(lang::set_locale(u"zh-cn"), u"zh-cn");
        EXPECT_EQ(read(root / r.kept_at), "zh-cn");
        EXPECT_FALSE(fs::exists(root / r.kept_at / ".." / "lang.ini.tmp"));
        if (r.read_only) {
            EXPECT_EQ(read(program / "lang.ini"), "en");  // the shipped default stays as it was
            struct stat st {};
            ASSERT_EQ(stat((root / r.kept_at).parent_path().c_str(), &st), 0);
            // The new configuration folder is open to its owner alone.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_FALSE(fs::exists(root / "home/.config"));
        }

        // A restart reads the choice back.
        lang::lang("");
        EXPECT_EQ(lang::current_language(), u"zh-cn");
        EXPECT_EQ(lang::get_locales().get_item("default").to_utf8(), "zh-cn");
        EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"已删除的文件");
        // Steps out of the program folder before the mount is taken down, since a working
        // directory inside a mount keeps it busy.
        fs::current_path(dir_);
    }
}

// One thread switches the language 2000 times while this one translates. A lookup may see either
// table, so the Chinese text and NoText are both right; anything else would be a mixture of the
// two states.
TEST_F(Languages, TranslateDuringSetLocale) {
    // Two loaded languages, one with a long id and without the key.
    write("locales/zh-cn.json", R"({"NAT_DDELETED": "已删除的文件"})");
    // The id is too long for the string's inline buffer, so switching to it and back makes the
    // string use heap memory, where an unguarded read would show up.
    write("locales/en-long-language-id-beyond-inline.json", R"({"NAME": "x"})");
    lang::lang("");
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; i < 2000; ++i) lang::set_locale(i % 2 ? u"zh-cn" : u"en-long-language-id-beyond-inline");
        done = true;
    });
    while (!done) {
        std::u16string t = lang::translate(u"NAT_DDELETED");
        ASSERT_TRUE(t == u"已删除的文件" || t == u"NoText");
    }
    switcher.join();
}

}  // namespace
