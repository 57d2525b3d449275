// The published natives: names, arities, argument kinds and error values.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "main/shell/frame.h"
#include "main/shell/script_args.h"
#include "main/shell/script_function_table.h"

namespace {

using kit::value;

const kit::method* find(frame& f, const std::string& name) {
    for (const auto& m : f.get_passport().methods)
        if (m.name == name) return &m;
    return nullptr;
}

value call(frame& f, const std::string& name, std::vector<value> args = {}) {
    const kit::method* m = find(f, name);
    if (!m) return value::make_error("missing");
    args.resize(static_cast<std::size_t>(m->arity));
    return m->entry(args);
}

TEST(ScriptFunctionTable, PublishesEveryNativeOnceWithItsArity) {
    frame f({"restomel"});
    const auto& methods = f.get_passport().methods;
    EXPECT_EQ(f.get_passport().class_name, "frame");
    std::set<std::string> names;
    for (const auto& m : methods) EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_EQ(methods.size(), 106u);
    struct row {
        const char* name;
        int arity;
    };
    const row rows[] = {{"api_request", 5},     {"disk_undelete", 7}, {"disk_whole_undelete", 6}, {"dump_raw_file", 5},
                        {"dirlist_at", 2},      {"search_files", 3},  {"test_get_items", 2},      {"terminate", 0},
                        {"disk_rec_array2", 3}, {"set_locale", 1},    {"is_driver_in_disk", 2},   {"get_dirlist", 3}};
    for (const auto& r : rows) {
        const kit::method* m = find(f, r.name);
        ASSERT_NE(m, nullptr) << r.name;
        EXPECT_EQ(m->arity, r.arity) << r.name;
    }
}

TEST(ScriptFunctionTable, NativesThatMayWaitOnADiskRunOffTheWindowThread) {
    frame f({"restomel"});
    // Listing, probing or reading a disk (the drive table probes every one):
    // a slow device must not hold the window. Natives of the catalogues and
    // the window stay on its thread, where their callers expect them.
    const std::pair<const char*, bool> rows[] = {
        {"disk_get_disks", true},         {"disk_get_parts", true},    {"disk_undelete", true},
        {"disk_whole_undelete", true},    {"disk_recybin_scan", true}, {"is_driver_in_disk", true},
        {"dir_selector", true},           {"get_desktop_dir", true},   {"dir_cache_wechat", true},
        {"dir_cache_office", true},       {"launch_exec", true},       {"dump_raw_file", true},
        {"disk_recycle_read_file", true}, {"dirlist_at", false},       {"check_file", false},
        {"return_scan", false},           {"disk_stop", false},        {"is_scanning", false},
        {"disk_ask_access", true},
    };
    for (const auto& [name, off] : rows) {
        const kit::method* m = find(f, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->off_ui_thread, off) << name;
    }
}

TEST(ScriptFunctionTable, ArgumentKinds) {
    struct row {
        const char* name;
        value v;
        int32_t as_int;
        bool as_flag;
        std::string as_text8;
    };
    const row rows[] = {
        {"int", value::integer(7), 7, true, "7"},
        {"zero", value::integer(0), 0, false, "0"},
        {"string where an int is wanted", value::from_utf8("12"), 0, false, "12"},
        {"true", value::boolean(true), 1, true, "true"},
        {"false", value::boolean(false), 0, false, "false"},
        {"undefined", value(), 0, false, ""},
        {"double", value::number(2.5), 0, false, "2.5"},
        {"non-ascii text", value::from_utf8("Новый текстовый документ.txt"), 0, false, "Новый текстовый документ.txt"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(as_int(r.v), r.as_int) << r.name;
        EXPECT_EQ(as_flag(r.v), r.as_flag) << r.name;
        EXPECT_EQ(as_text8(r.v), r.as_text8) << r.name;
    }
}

TEST(ScriptFunctionTable, EveryExceptionBecomesAnErrorValue) {
    struct row {
        const char* name;
        std::function<value()> body;
        std::string message;
    };
    const row rows[] = {
        {"runtime", []() -> value { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"system", []() -> value { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
         "read"},
        {"invalid argument", []() -> value { throw std::invalid_argument("invalid stoull argument"); },
         "invalid stoull argument"},
        {"out of range", []() -> value { throw std::out_of_range("stoull argument out of range"); },
         "stoull argument out of range"},
        {"bad alloc", []() -> value { throw std::bad_alloc(); }, "out of memory"},
        {"not an exception", []() -> value { throw 42; }, "unknown error"},
    };
    for (const auto& r : rows) {
        value v = guard_native(r.body);
        ASSERT_TRUE(v.is_error()) << r.name;
        EXPECT_NE(v.to_utf8().find(r.message), std::string::npos) << r.name << ": " << v.to_utf8();
    }
    EXPECT_EQ(guard_native([] { return value::integer(1); }).get_int(), 1);
}

TEST(ScriptFunctionTable, SmallHandlers) {
    frame f({"restomel"});
    EXPECT_EQ(call(f, "app_version").to_utf8(), "2.1.3.40");
    EXPECT_FALSE(call(f, "is_scanning").get_bool());
    f.scanning = true;
    EXPECT_TRUE(call(f, "is_scanning").get_bool());
    EXPECT_TRUE(call(f, "finish_scan").is_undefined());
    EXPECT_TRUE(f.finished.load());
    call(f, "abort_recovery");
    EXPECT_TRUE(f.abort_recovery.load());
    EXPECT_EQ(call(f, "sum_of_scaned_files").get_int(), 0);
    EXPECT_EQ(call(f, "set_i18n", {value::integer(1)}).to_utf8(), "");
    const value parsed = call(f, "parse_xml_version", {value::from_utf8("k")});
    EXPECT_TRUE(parsed.is_bool() && !parsed.get_bool());
}

}  // namespace
