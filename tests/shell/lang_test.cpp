// Language tables of both editions, read from real files in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/shell/lang.h"

namespace {

namespace fs = std::filesystem;

class Languages : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("restomel-lang-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
        // Each test starts from the one built-in language, current.
        lang::lang("{}");
        lang::set_locale(u"zh-cn");
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path old_, dir_;
};

TEST_F(Languages, BuiltInEditionHasOneLanguage) {
    lang::lang("\xEF\xBB\xBF{\"NAME\": \"x\", \"NAT_DDELETED\": \"已删除的文件\"}");
    kit::value table = lang::get_locales();
    ASSERT_EQ(table.get_item("list").length(), 1u);
    EXPECT_EQ(table.get_item("list").get_item(std::size_t(0)).get_item("id").to_utf8(), "zh-cn");
    EXPECT_EQ(table.get_item("list").get_item(std::size_t(0)).get_item("name").to_utf8(), "简体中文");
    EXPECT_EQ(table.get_item("default").to_utf8(), "zh-cn");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"已删除的文件");
    EXPECT_EQ(lang::translate(u"NAT_MISSING"), u"NoText");
}

TEST_F(Languages, InternationalEditionSwitchesAndRemembers) {
    write("lang.ini", "en");
    write("locales/en.json", R"({"NAME": "English", "NAT_DDELETED": "Deleted files", "NAT_ONLY_EN": "x"})");
    write("locales/zh-cn.json", R"({"NAME": "简体中文", "NAT_DDELETED": "已删除的文件"})");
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
    write("lang.ini", "en\n");
    write("locales/en.json", R"({"NAT_DDELETED": "Deleted files"})");
    lang::lang("");
    EXPECT_EQ(lang::current_language(), u"en\n");
    EXPECT_EQ(lang::translate(u"NAT_DDELETED"), u"NoText");
}

TEST_F(Languages, LargeAndBadFiles) {
    std::string big = R"({"NAME": "Big", "NAT_LAST": "end")";
    for (int i = 0; i < 20000; ++i) big += ",\"K" + std::to_string(i) + "\": \"" + std::string(20, 'v') + "\"";
    big += "}";
    ASSERT_GT(big.size(), 262144u);
    write("locales/big.json", big);
    write("locales/bad.json", "{not json");
    write("lang.ini", "big");
    lang::lang("");
    // Read whole: the key near the end of a large file is there.
    EXPECT_EQ(lang::translate(u"K19999"), u"vvvvvvvvvvvvvvvvvvvv");
    kit::value list = lang::get_locales().get_item("list");
    ASSERT_EQ(list.length(), 2u);
    bool bad_listed = false;
    for (std::size_t i = 0; i < list.length(); ++i)
        if (list.get_item(i).get_item("id").to_utf8() == "bad") bad_listed = list.get_item(i).get_item("name").to_utf8().empty();
    EXPECT_TRUE(bad_listed);
}

TEST_F(Languages, AnUnknownIdLeavesTheLanguageAndLangIniAsTheyAre) {
    write("lang.ini", "en");
    write("locales/en.json", R"({"NAT_RECPREFIX": "Recovered"})");
    write("locales/zh-cn.json", R"({"NAT_RECPREFIX": "恢复的文件"})");
    lang::lang("");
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
    EXPECT_EQ(lang::set_locale(u"en"), u"zh-cn");
    EXPECT_EQ(lang::translate(u"NAT_RECPREFIX"), u"恢复的文件");
    EXPECT_EQ(read("lang.ini"), "zh-cn");
}

TEST_F(Languages, TranslateDuringSetLocale) {
    // Two loaded languages, one with a long id and without the key.
    write("locales/zh-cn.json", R"({"NAT_DDELETED": "已删除的文件"})");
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
