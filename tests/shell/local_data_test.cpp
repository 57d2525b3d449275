// The user's key/value store, the scrambled profile and channel records,
// the trace code and the scrambler under them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "main/shell/lang.h"
#include "main/shell/local_data.h"
#include "main/shell/scrambler.h"
#include "main/shell/uimain.h"
#include "platform/net/shared_state.h"
#include "tests/shell/shell_test_support.h"

namespace {

using kit::value;

// Covers what is kept on disk for the user and the deployment: the key/value store, the channel
// and profile records, the trace code and the scrambler. Most tests create a scratch_folder and
// then a frame, write files under bare names such as profile.cfg, and read them back through
// native calls. Records are scrambled here with this key and become readable only once
// deployment.ini names the same one. The edition flag intl_edition is shared by the process, so
// tests that change it reset it under shared_state_mutex.
constexpr const char* distribution_key = "Qwerty";

TEST(UsersStore, FirstSetCreatesTheFolderAndLaterSetsKeepTheOrder) {
    scratch_folder tmp;
    frame f({"restomel"});
    EXPECT_EQ(call_native(f, "hash_set", {value::from_utf8("a"), value::from_utf8("1")}).get_int(), 0);
    // The layout is compared byte for byte: CRLF line ends, a tab before the key and another
    // before the colon.
    EXPECT_EQ(scratch_folder::read(tmp.store()), "{\r\n\t\"a\"\t:\"1\"}");
    call_native(f, "hash_set", {value::from_utf8("b"), value::from_utf8("x")});
    call_native(f, "hash_set", {value::from_utf8("a"), value::from_utf8("2")});
    // Setting "a" again replaces its value in place; it stays ahead of "b" although it was written
    // last.
    EXPECT_EQ(scratch_folder::read(tmp.store()), "{\r\n\t\"a\"\t:\"2\",\r\n\t\"b\"\t:\"x\"}");
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("a")}).to_utf8(), "2");
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("b")}).to_utf8(), "x");
    // The store is the user's alone, and no temporary file is left beside it.
    struct stat st {};
    ASSERT_EQ(stat(tmp.store().c_str(), &st), 0);
    // No permission bit may be set for group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Counts the entries of the store's folder: the store itself must be the only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.store().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UsersStore, ValuesComeBackAsTheyWereStored) {
    scratch_folder tmp;
    frame f({"restomel"});
    struct row {
        const char* key;
        std::u16string value;
        const char* stored;  // as it stands in the file
    };
    const row rows[] = {
        {"ignore-verion", u"2.1.4.0", "\"2.1.4.0\""},
        {"non-ascii", u"Новый 文件 ✓ \U0001F600", "\"Новый 文件 ✓ \xF0\x9F\x98\x80\""},
        {"quote and backslash", u"say \"hi\" C:\\dir", R"("say \"hi\" C:\\dir")"},
        {"controls", u"a\tb\nc\x01", R"("a\tb\nc\u0001")"},
        {"empty", u"", "\"\""},
        {"ключ", u"v", "\"v\""},
    };
    // All rows are set before any is read, so they share one file and a badly escaped value would
    // also spoil its neighbours.
    for (const auto& r : rows) call_native(f, "hash_set", {value::from_utf8(r.key), value::string(r.value)});
    const std::string file = scratch_folder::read(tmp.store());
    for (const auto& r : rows) {
        EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8(r.key)}).get_string(), r.value) << r.key;
        // The tab and colon in front tie the match to the start of a value, so the same text
        // inside a key or another value does not count.
        EXPECT_NE(file.find(std::string("\t:") + r.stored), std::string::npos) << r.key;
    }
}

TEST(UsersStore, MissingStoreAndAbsentKeysGiveEmptyText) {
    scratch_folder tmp;
    frame f({"restomel"});
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("a")}).to_utf8(), "");
    // Reading must not create anything; the folder comes with the first set.
    EXPECT_FALSE(std::filesystem::exists(tmp.store().parent_path()));
    call_native(f, "hash_set", {value::from_utf8("a"), value::from_utf8("1")});
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("b")}).to_utf8(), "");
    scratch_folder::write(tmp.store(), "{}");
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("a")}).to_utf8(), "");
}

TEST(UsersStore, WithoutAUserDataFolderNothingIsStored) {
    scratch_folder tmp;
    // Both variables have to go, because HOME alone is enough to place the store, as the end of
    // the test shows.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    frame f({"restomel"});
    EXPECT_EQ(users_store_set("a", u"1"), 1);
    // The native call answers 0 even though the same write has just failed with 1 in
    // users_store_set, so its caller cannot tell that nothing was stored.
    EXPECT_EQ(call_native(f, "hash_set", {value::from_utf8("a"), value::from_utf8("1")}).get_int(), 0);
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("a")}).to_utf8(), "");
    // Without XDG_DATA_HOME the folder is under the home.
    setenv("HOME", tmp.root().c_str(), 1);
    EXPECT_EQ(users_store_set("a", u"1"), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp.root() / ".local/share/Tavrin Restomel/users.dat"));
}

TEST(UsersStore, AStoreWithoutAMapStartsAfresh) {
    scratch_folder tmp;
    frame f({"restomel"});
    // Text that is not JSON, JSON that is not a map, and an empty file are all replaced by a new
    // map holding just the new key.
    for (const char* old : {"not json", "\"a string\"", "[1,2]", ""}) {
        scratch_folder::write(tmp.store(), old);
        call_native(f, "hash_set", {value::from_utf8("k"), value::from_utf8("v")});
        EXPECT_EQ(scratch_folder::read(tmp.store()), "{\r\n\t\"k\"\t:\"v\"}") << old;
    }
}

TEST(UsersStore, ALargeStoreKeepsEveryKey) {
    scratch_folder tmp;
    frame f({"restomel"});
    const std::u16string big(200000, u'z');
    call_native(f, "hash_set", {value::from_utf8("big"), value::string(big)});
    // This set has to read the whole store and write it out again, so a shortened read would lose
    // or damage "big".
    call_native(f, "hash_set", {value::from_utf8("small"), value::from_utf8("s")});
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("big")}).get_string(), big);
    EXPECT_EQ(call_native(f, "hash_get", {value::from_utf8("small")}).to_utf8(), "s");
}

TEST(UsersStore, AStoreTooLargeToBeOursIsLeftAlone) {
    scratch_folder tmp;
    // 17 MiB of blanks. The set must fail with 1 and leave the file at its full size, not start
    // afresh as it does with a small unusable store.
    const std::string huge(17u << 20, ' ');
    scratch_folder::write(tmp.store(), huge);
    EXPECT_EQ(users_store_set("k", u"v"), 1);
    EXPECT_EQ(std::filesystem::file_size(tmp.store()), huge.size());
}

TEST(UsersStore, ALinkInPlaceOfTheStoreIsReplacedNotFollowed) {
    scratch_folder tmp;
    const auto elsewhere = tmp.root() / "elsewhere.txt";
    scratch_folder::write(elsewhere, "{\"kept\":\"1\"}");
    std::filesystem::create_directories(tmp.store().parent_path());
    std::filesystem::create_symlink(elsewhere, tmp.store());
    EXPECT_EQ(users_store_set("k", u"v"), 0);
    EXPECT_EQ(scratch_folder::read(elsewhere), "{\"kept\":\"1\"}");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.store()));
    // The old content was read through the link and carried over into the new file, while the
    // write put a regular file in the link's place and left the target unchanged.
    EXPECT_EQ(users_store_get("kept"), "1");
    EXPECT_EQ(users_store_get("k"), "v");
}

TEST(Scrambler, Base64) {
    struct row {
        std::string bytes, text;
    };
    // The last row gives its length because a zero byte would otherwise end the literal. Bytes 00
    // ff 10 split into the six-bit values 0, 15, 60 and 16, which are A, P, 8 and Q.
    const row rows[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
    for (const auto& r : rows) {
        EXPECT_EQ(base64_encode(r.bytes), r.text);
        EXPECT_EQ(base64_decode(r.text), r.bytes) << r.text;
    }
    // Bytes outside the alphabet count as 0; a short last group decodes as padded.
    EXPECT_EQ(base64_decode("Zm9vYg"), "foob");
    // Z is 25, or 011001, and "!" adds six zero bits; the first eight bits are 01100100, which is
    // 0x64.
    EXPECT_EQ(base64_decode("Z!=="), std::string("\x64", 1));
    EXPECT_EQ(base64_decode("="), "");
}

TEST(Scrambler, UnwrapGivesTheTextBack) {
    const std::string texts[] = {
        "", "a", "015,x,y", "{\"i18n\": true}", "Новый 文件", std::string("\0\x01\xfe\xff", 4), std::string(1000, 'q')};
    // The keys are both shorter and longer than some of the texts, and one holds a zero byte, so
    // lengths must not be taken from a terminator.
    const std::string keys[] = {"k", "Qwerty", "7bytes!", std::string("\0\xff", 2)};
    for (const auto& key : keys) {
        for (const auto& text : texts) {
            std::string wrapped = xor_scramble(text, key, false);
            // Empty text has nothing to scramble, so only the others must differ from their plain
            // Base64 form.
            if (!text.empty()) {
                EXPECT_NE(wrapped, base64_encode(text));
            }
            // The last argument picks the direction: false wraps, true unwraps.
            EXPECT_EQ(xor_scramble(wrapped, key, true), text);
        }
    }
    // One fixed form: the files written by the deployment's tool must keep reading.
    EXPECT_EQ(xor_scramble("ab", "k", false), std::string("\xc7\xdf\x8b\xff", 4));
    // An empty key is refused with an exception, even for text that could be wrapped.
    EXPECT_THROW(xor_scramble("x", "", false), std::invalid_argument);
}

TEST(LocalFiles, TraceCode) {
    scratch_folder tmp;
    frame f({"restomel"});
    struct row {
        std::optional<std::string> file;
        const char* code;
    };
    // The code counts only when the line starts with 1; both "=" and ":" work as the separator. It
    // runs to the first CR or LF and may contain blanks.
    const row rows[] = {{"1=ABC", "ABC"}, {"1=ABC\r\nsecond", "ABC"}, {"1=ABC\nx", "ABC"}, {"0=ABC", ""}, {"1=", ""},
                        {"", ""},         {std::nullopt, ""},         {"1:X Y", "X Y"}};
    for (const auto& r : rows) {
        // Clears the file of the previous row, so the row without one really has none. Removing a
        // missing file is not an error.
        std::filesystem::remove("config.ini");
        if (r.file) scratch_folder::write("config.ini", *r.file);
        EXPECT_EQ(call_native(f, "get_trace_code").to_utf8(), r.code) << r.file.value_or("(none)");
    }
}

TEST(LocalFiles, ChannelId) {
    scratch_folder tmp;
    frame f({"restomel"});
    EXPECT_EQ(read_channel_file(), "000");
    EXPECT_EQ(call_native(f, "get_channel_id").to_utf8(), "000");
    // Without the deployment's key the record cannot be read.
    scratch_folder::write("platform.dll", xor_scramble("015,x,y", distribution_key, false));
    // The record has to be loaded again after platform.dll changes; get_channel_id works on what
    // the last read_channel_file call took in.
    read_channel_file();
    EXPECT_EQ(call_native(f, "get_channel_id").to_utf8(), "000");
    // The key file may have comment lines and blanks around the equals sign.
    scratch_folder::write("deployment.ini", std::string("# keys\ndistribution_key = ") + distribution_key + "\n");
    // The id appears without reading the channel file again: the record was kept as loaded, and
    // the key is looked up at the time of the call.
    EXPECT_EQ(call_native(f, "get_channel_id").to_utf8(), "015");
    scratch_folder::write("platform.dll", xor_scramble(",x", distribution_key, false));
    read_channel_file();
    // A readable record with an empty first field gives an empty id; "000" stands for a record
    // that is missing or cannot be read.
    EXPECT_EQ(call_native(f, "get_channel_id").to_utf8(), "");
    // A key that is not six letters is no key.
    scratch_folder::write("deployment.ini", "distribution_key=Qwert1\n");
    // Qwert1 has six characters, but one is a digit. The loaded record is unchanged, so the answer
    // goes from empty back to "000" because of the key alone.
    EXPECT_EQ(call_native(f, "get_channel_id").to_utf8(), "000");
}

TEST(LocalFiles, DistributionProfile) {
    scratch_folder tmp;
    frame f({"restomel"});
    // Each use makes a new native call, so the checks below see the files as they are at that
    // moment.
    auto profile = [&] { return call_native(f, "get_dist_profile"); };
    EXPECT_EQ(profile().to_json(), R"({"dist":"default","title":"Velmora"})");
    const std::string profile_text = R"({"i18n": true, "serial": "S-1", "dist": "北"})";
    scratch_folder::write("profile.cfg", xor_scramble(profile_text, distribution_key, false));
    EXPECT_EQ(profile().to_json(), R"({"dist":"default","title":"Velmora"})");  // no key yet
    scratch_folder::write("deployment.ini", std::string("distribution_key=") + distribution_key);
    value p = profile();
    EXPECT_TRUE(p.get_item("i18n").get_bool());
    EXPECT_EQ(p.get_item("serial").to_utf8(), "S-1");
    EXPECT_EQ(p.get_item("dist").to_utf8(), "北");
    // Read anew on every call.
    scratch_folder::write("profile.cfg", xor_scramble("not a map", distribution_key, false));
    // The default profile stands in only when the file or the key is missing. Content that
    // unscrambles but is not a map is passed on, so callers have to check for one.
    EXPECT_FALSE(profile().is_map());
    std::filesystem::remove("profile.cfg");
    EXPECT_EQ(profile().to_json(), R"({"dist":"default","title":"Velmora"})");
}

// The script of the README writes a profile the program reads with the
// deployment's key; without a usable key it writes nothing.
TEST(LocalFiles, ProfileScriptSelectsTheEditionWithTheDeploymentsKey) {
    // The script is found through the source folder but writes to ".", the folder in which the
    // program then looks for profile.cfg.
    const std::string script = std::string("python3 ") + SOURCE_DIR + "/scripts/write-profile.py --folder . ";
    struct row {
        const char* settings;  // deployment.ini, or nullptr for none
        const char* arguments;
        bool written;
        bool international;
    };
    // With no arguments the script writes the international edition. Without a key file, with a
    // digit in the key or with another setting name, it has to fail and leave no profile.
    const row rows[] = {
        {"distribution_key=Qwerty\n", "--edition international --serial S-9", true, true},
        {"# keys\n distribution_key = Qwerty \n", "", true, true},
        {"distribution_key=Qwerty\n", "--edition chinese --title 'Tavrin 恢复'", true, false},
        {nullptr, "--edition international", false, false},
        {"distribution_key=Qwert1\n", "--edition international", false, false},
        {"scramble_key=Qwerty\n", "--edition international", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.settings ? r.settings : "(none)") + r.arguments);
        scratch_folder tmp;
        if (r.settings) scratch_folder::write("deployment.ini", r.settings);
        // The result is 0 only when the script ran and exited with 0; its output is thrown away
        // because failures are expected in some rows.
        const int status = std::system((script + r.arguments + " >/dev/null 2>&1").c_str());
        EXPECT_EQ(status == 0, r.written);
        EXPECT_EQ(std::filesystem::exists("profile.cfg"), r.written);
        if (!r.written) continue;
        const value p = load_dist_profile();
        ASSERT_TRUE(p.is_map()) << p.to_json();
        EXPECT_EQ(p.get_item("i18n").get_bool(), r.international);
        {
            // Clears what an earlier row may have set, so the check below sees this row's result.
            // The inner block releases the mutex before the calls that follow, since a std::mutex
            // must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(shared_state_mutex);
            intl_edition = false;
        }
        load_start_languages(p);
        EXPECT_EQ(read_intl_edition(), r.international);
    }
    // A lambda called on the spot: the profile is loaded while its scratch folder exists, and the
    // folder is gone before the checks.
    const value chinese = [&] {
        scratch_folder tmp;
        scratch_folder::write("deployment.ini", "distribution_key=Qwerty\n");
        // The single quotes are for the shell. The blank in the title and the double quotes in the
        // serial must survive the script's JSON, the scrambling and the reading back.
        std::system((script + "--edition chinese --title 'Tavrin 恢复' --serial 'S \"1\"' >/dev/null").c_str());
        return load_dist_profile();
    }();
    EXPECT_EQ(chinese.get_item("title").to_utf8(), "Tavrin 恢复");
    EXPECT_EQ(chinese.get_item("serial").to_utf8(), "S \"1\"");
    // Leaves the flag cleared for the tests that run later in this process.
    std::lock_guard<std::mutex> lock(shared_state_mutex);
    intl_edition = false;
}

// The profile picks the edition at start-up: "i18n" loads every language file
// and marks the international edition; without it only the built-in file.
TEST(LocalFiles, ProfileEditionAtStartUp) {
    struct row {
        const char* i18n;
        bool international;
    };
    // true and non-zero numbers select the international edition. false, 0, the text "1" and a
    // missing entry do not, so a quoted number is not converted.
    const row rows[] = {{"true", true}, {"1", true},      {"7", true},     {"false", false},
                        {"0", false},   {"\"1\"", false}, {nullptr, false}};
    for (const auto& r : rows) {
        scratch_folder tmp;
        scratch_folder::write("deployment.ini", std::string("distribution_key=") + distribution_key);
        // The value goes in unquoted: the row 7 gives {"i18n": 7}, and a null row gives an empty
        // map, which is still a readable profile.
        const std::string body = r.i18n ? std::string(R"({"i18n": )") + r.i18n + "}" : std::string("{}");
        scratch_folder::write("profile.cfg", xor_scramble(body, distribution_key, false));
        scratch_folder::write("locales/zh-cn.json", R"({"NAME": "简体中文", "NAT_DDELETED": "已删除的文件"})");
        scratch_folder::write("locales/en.json", R"({"NAME": "English", "NAT_DDELETED": "Deleted files"})");
        // The same key has a different text in each of the three files, so the translation below
        // shows which one was loaded. This one, under res/ui, is the built-in file.
        scratch_folder::write("res/ui/locales/zh-cn.json", R"({"NAME": "简体中文", "NAT_DDELETED": "删除"})");
        {
            std::lock_guard<std::mutex> lock(shared_state_mutex);
            intl_edition = false;
        }
        load_start_languages(load_dist_profile());
        EXPECT_EQ(read_intl_edition(), r.international) << body;
        const kit::value locales = lang::get_locales();
        // The English table is there only when the locales folder was loaded; en.json lies on disk
        // in every row.
        EXPECT_EQ(locales.get_item("en").is_map(), r.international) << body;
        // No lang.ini: the international edition speaks English.
        EXPECT_EQ(lang::translate8("NAT_DDELETED"), r.international ? "Deleted files" : "删除") << body;
    }
    std::lock_guard<std::mutex> lock(shared_state_mutex);
    intl_edition = false;
}

}  // namespace
