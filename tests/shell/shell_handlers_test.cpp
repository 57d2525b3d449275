// The shell's natives that tell the pages about folders and the machine,
// the scrambler pair, the taskbar progress and the pages' test functions.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "main/scan/fast_scan.h"
#include "platform/base/utf_convert.h"
#include "platform/os/known_folders.h"
#include "platform/os/system_info.h"
#include "tests/shell/shell_test_support.h"

namespace {

using kit::value;
namespace fs = std::filesystem;

class counting_callback final : public kit::function_handle {
public:
    void call(std::vector<value> args) override { calls.push_back(std::move(args)); }
    std::vector<std::vector<value>> calls;
};

// A window host whose folder picker answers what the test says.
class picking_host final : public kit::host {
public:
    explicit picking_host(std::string answer) : answer_(std::move(answer)) {}
    int message_box(const std::string&, const std::string&, int) override { return kit::id_ok; }
    std::string pick_folder(const std::string& caption) override {
        captions.push_back(caption);
        return answer_;
    }
    void load_url(const std::string&) override {}
    void show() override {}
    void present() override {}
    void close() override {}
    std::vector<std::string> captions;

private:
    std::string answer_;
};

TEST(Folders, DriveLetterFormOnALetteredVolume) {
    scratch_folder tmp;
    fs::create_directories(tmp.root() / "vol/a/b");
    fs::create_directories(tmp.root() / "other");
    std::vector<os::drive> table(1);
    table[0].letter = "D";
    table[0].mount_point = (tmp.root() / "vol").string();
    struct row {
        fs::path native;
        std::string page;
    };
    const row rows[] = {
        {tmp.root() / "vol", "D:/"},
        {tmp.root() / "vol/", "D:/"},
        {tmp.root() / "vol/a/b", "D:/a/b"},
        {tmp.root() / "vol/a/b/", "D:/a/b"},
        {tmp.root() / "vol/a/../a", "D:/a"},
        // Same device, but not below the mount point: the native path names it.
        {tmp.root() / "other", (tmp.root() / "other").string()},
        {"/proc/self", "/proc/self"},
        {"relative/x", "relative/x"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(page_path(table, r.native.string()), r.page) << r.native;
    // A volume mounted at "/" keeps the whole path after its letter.
    table[0].mount_point = "/";
    const std::string on_root = (tmp.root() / "vol/a").string();
    if (os::drive_of_path(table, on_root) == "D") {
        EXPECT_EQ(page_path(table, on_root), "D:" + on_root);
    }
}

TEST(Folders, DesktopAndDocuments) {
    frame f({"restomel"});
    const std::string desktop = call_native(f, "get_desktop_dir").to_utf8();
    ASSERT_NE(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), nullptr);
    EXPECT_EQ(desktop, page_path(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)));
    EXPECT_FALSE(desktop.empty());
    EXPECT_EQ(desktop.find('\\'), std::string::npos);
    const value wechat = call_native(f, "dir_cache_wechat");
    EXPECT_TRUE(wechat.is_string());
    EXPECT_EQ(wechat.to_utf8(), call_native(f, "dir_cache_office").to_utf8());
    // The folder the special-folder scans search.
    EXPECT_EQ(wechat.to_utf8(), page_path(base::utf16_to_utf8(documents_dir())));
    EXPECT_FALSE(wechat.to_utf8().empty());
}

TEST(Folders, DirSelectorRepliesTheChosenFolderOrEmpty) {
    scratch_folder tmp;
    frame f({"restomel"});
    EXPECT_EQ(call_native(f, "dir_selector", {value::from_utf8("Choose")}).to_utf8(), "");  // no window
    picking_host cancelled("");
    f.attach_host(&cancelled);
    EXPECT_EQ(call_native(f, "dir_selector", {value::from_utf8("选择保存路径")}).to_utf8(), "");
    EXPECT_EQ(cancelled.captions, std::vector<std::string>{"选择保存路径"});
    const std::string folder = (tmp.root() / "out dir").string();
    fs::create_directories(folder);
    picking_host chosen(folder);
    f.attach_host(&chosen);
    EXPECT_EQ(call_native(f, "dir_selector", {value::from_utf8("Choose")}).to_utf8(), page_path(folder));
    f.attach_host(nullptr);
}

TEST(SystemInfo, MachineCode) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("!"), "9033e0e305f247c0c3c80d0c7848c8b3");
    frame f({"restomel"});
    const std::string code = call_native(f, "get_machine_code").to_utf8();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{32}"))) << code;
    EXPECT_EQ(call_native(f, "get_machine_code").to_utf8(), code);
    EXPECT_EQ(code, md5_hex("!" + system_volume_serial() + adapter_mac_text()));
    EXPECT_TRUE(std::regex_match(system_volume_serial(), std::regex("|[1-9a-f][0-9a-f]*|0"))) << system_volume_serial();
    EXPECT_TRUE(std::regex_match(adapter_mac_text(), std::regex("([0-9a-f]{2})*"))) << adapter_mac_text();
}

TEST(SystemInfo, OsVersion) {
    frame f({"restomel"});
    const std::string text = call_native(f, "get_os_version").to_utf8();
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_NE(text.find(std::string(" Build ") + u.release + ", "), std::string::npos) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex(".+ Build [^ ]+, (64-bit|32-bit)"))) << text;
    EXPECT_EQ(text.find("  "), std::string::npos);
}

TEST(SystemInfo, AdminScreenAndDisks) {
    frame f({"restomel"});
    value admin = call_native(f, "is_user_admin");
    ASSERT_TRUE(admin.is_bool());
    if (geteuid() == 0) {
        EXPECT_TRUE(admin.get_bool());
    }
    // No display in this process.
    EXPECT_EQ(call_native(f, "get_screen_height").get_int(), 0);
    // No disk list yet: every index is out of range.
    for (int index : {0, 5, -1})
        EXPECT_FALSE(call_native(f, "is_driver_in_disk", {value::from_utf8("C:"), value::integer(index)}).get_bool());
}

TEST(Programs, WechatPathIsAnInstalledProgramOrEmpty) {
    frame f({"restomel"});
    const std::string path = call_native(f, "get_wechat_path").to_utf8();
    if (!path.empty()) {
        EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    }
}

TEST(Programs, LaunchWorkerStartsTheDeploymentsPreviewHelper) {
    scratch_folder tmp;
    frame f({"restomel"});
    const fs::path helper = tmp.root() / "Debug" / "preview-helper";
    scratch_folder::write(helper, "#!/bin/sh\necho started > \"$0.ran\"\n");
    fs::permissions(helper, fs::perms::owner_all);
    const fs::path ran = helper.string() + ".ran";
    auto ask = [&](const char16_t* name) {
        return call_native(f, "launch_worker", {value::string(name)}).get_string();
    };
    // Without the setting, or for any other name, nothing starts.
    EXPECT_EQ(ask(u"preview"), u"preview");
    scratch_folder::write("deployment.ini", "preview_helper=../Debug/preview-helper\n");
    EXPECT_EQ(ask(u"preview"), u"preview");
    scratch_folder::write("deployment.ini", "preview_helper=preview-helper\n");
    EXPECT_EQ(ask(u"Preview"), u"Preview");
    EXPECT_EQ(ask(u""), u"");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(ask(u"preview"), u"preview");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ran) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(ran));
}

TEST(ScrambledText, WrapAndUnwrapNeedTheDeploymentsKey) {
    scratch_folder tmp;
    frame f({"restomel"});
    value missing = call_native(f, "x_wrap", {value::from_utf8("x")});
    ASSERT_TRUE(missing.is_error());
    EXPECT_NE(missing.to_utf8().find("scramble_key"), std::string::npos);
    scratch_folder::write("deployment.ini", "scramble_key=Kq7#pLz\n");
    for (const char* text : {"", "hello", "你好呀 \"quoted\" \\ end", "1=ABC,015"}) {
        value wrapped = call_native(f, "x_wrap", {value::from_utf8(text)});
        ASSERT_TRUE(wrapped.is_string()) << text;
        if (*text) {
            EXPECT_NE(wrapped.to_utf8(), text);
        }
        EXPECT_EQ(call_native(f, "x_unwrap", {wrapped}).to_utf8(), text);
    }
    scratch_folder::write("deployment.ini", "scramble_key=short\n");
    EXPECT_TRUE(call_native(f, "x_unwrap", {value::from_utf8("x")}).is_error());
}

TEST(TestNatives, Replies) {
    frame f({"restomel"});
    value greeting = call_native(f, "test_code");
    EXPECT_EQ(greeting.get_item("aa").get_string(), u"你好呀");
    EXPECT_EQ(greeting.get_item("bb").get_string(), u"你好呀");
    EXPECT_EQ(greeting.get_item("aa").get_string().size(), 3u);
    EXPECT_EQ(call_native(f, "test_total_items").get_int(), 1000000);
    EXPECT_TRUE(call_native(f, "test_get_items", {value::integer(0), value::integer(10)}).is_undefined());
}

TEST(TestNatives, DataTransferCallsEightTimesWithAHundredThousandStrings) {
    frame f({"restomel"});
    auto cb = std::make_shared<counting_callback>();
    EXPECT_EQ(call_native(f, "test_data_transfer", {value::function(cb)}).to_utf8(), "");
    ASSERT_EQ(cb->calls.size(), 8u);
    for (const auto& args : cb->calls) {
        ASSERT_EQ(args.size(), 1u);
        ASSERT_EQ(args[0].length(), 100000u);
        EXPECT_TRUE(args[0].get_item(99999).is_string());
        EXPECT_FALSE(args[0].get_item(99999).get_string().empty());
    }
    // Not a function: nothing to call, still a reply.
    EXPECT_EQ(call_native(f, "test_data_transfer", {value::integer(1)}).to_utf8(), "");
}

// A private session bus that hears the launcher-entry signal.
TEST(TaskbarProgress, LauncherEntrySignalOnTheSessionBus) {
    frame f({"restomel"});
    const char* had_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = had_bus ? had_bus : "";
    const char* had_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = had_runtime ? had_runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    // No bus: nothing to tell, and no bus daemon started for it.
    EXPECT_EQ(call_native(f, "set_toolbar_progress", {value::integer(50)}).to_utf8(), "");

    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        GTEST_SKIP() << "no dbus-daemon";
    std::istringstream lines(out ? out : "");
    g_free(out);
    std::string address, pid_text;
    std::getline(lines, address);
    std::getline(lines, pid_text);
    const pid_t daemon = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    ASSERT_FALSE(address.empty());
    ASSERT_GT(daemon, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(listener, nullptr);
    struct heard_t {
        std::vector<std::string> uris;
        std::vector<double> progress;
        std::vector<bool> visible;
    } heard;
    guint sub = g_dbus_connection_signal_subscribe(
        listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* h = static_cast<heard_t*>(data);
            const gchar* uri = nullptr;
            GVariant* props = nullptr;
            g_variant_get(params, "(&s@a{sv})", &uri, &props);
            h->uris.emplace_back(uri);
            double p = -1;
            gboolean v = FALSE;
            g_variant_lookup(props, "progress", "d", &p);
            g_variant_lookup(props, "progress-visible", "b", &v);
            h->progress.push_back(p);
            h->visible.push_back(v);
            g_variant_unref(props);
        },
        &heard, nullptr);
    // The subscription is in place once the bus has answered a call.
    g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);

    const int sent[] = {42, 100, 0, 250, -3};
    for (int p : sent) EXPECT_EQ(call_native(f, "set_toolbar_progress", {value::integer(p)}).to_utf8(), "");
    const gint64 until = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
    while (heard.progress.size() < std::size(sent) && g_get_monotonic_time() < until)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(heard.progress.size(), std::size(sent));
    EXPECT_EQ(heard.uris[0], "application://restomel.desktop");
    EXPECT_EQ(heard.progress, (std::vector<double>{0.42, 1.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(heard.visible, (std::vector<bool>{true, true, false, true, false}));

    g_dbus_connection_signal_unsubscribe(listener, sub);
    g_object_unref(listener);
    kill(daemon, SIGTERM);
    if (had_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (had_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
}

}  // namespace
