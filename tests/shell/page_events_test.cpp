// What the pages hear of scans and recoveries: the maps and JSON texts made
// from the plain events at the natives' edge, and which callbacks get them.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/scan/scan_state.h"
#include "main/shell/recovery_page_events.h"
#include "main/shell/scan_page_events.h"

namespace {

using kit::value;

// Records each call's arguments as JSON.
class json_log final : public kit::function_handle {
public:
    void call(std::vector<value> args) override {
        value list = value::array();
        for (auto& a : args) list.append(std::move(a));
        calls.push_back(list.to_json());
    }
    std::vector<std::string> calls;
};

constexpr uint64_t u64_max = ~uint64_t{0};

TEST(ScanPageEvents, MapsInThePagesKeyOrder) {
    struct map_case {
        const char* what;
        value map;
        const char* json;
    };
    const map_case cases[] = {
        {"reporter progress", scan_progress_map({scan_mode_fast, -1, 27.5f, 50, {3, 4096}}),
         R"({"progress":{"step":2,"raw_step":-1,"percent":27.5,"progress_current":"50","last_progress_current":"0"},)"
         R"("total_num":"3","total_size":"4096"})"},
        {"deep stage with the carver's step and 64-bit counters",
         scan_progress_map({scan_mode_deep, 4, 62.5f, u64_max, {0, u64_max}}),
         R"({"progress":{"step":3,"raw_step":4,"percent":62.5,"progress_current":"18446744073709551615",)"
         R"("last_progress_current":"0"},"total_num":"0","total_size":"18446744073709551615"})"},
        {"partition driver's end carries its last progress", scan_end_map({true, {7, 100}}),
         R"({"progress":{"step":0,"percent":99.98999786376953},"total_num":"7","total_size":"100"})"},
        {"other drivers' end is the totals alone", scan_end_map({false, {0, 0}}),
         R"({"total_num":"0","total_size":"0"})"},
        {"an end that met unreadable sectors tells them and the error", scan_end_map({false, {5, 10}, 12, false, EIO}),
         R"({"total_num":"5","total_size":"10","unreadable_sectors":"12","disk_gone":false,)"
         R"("read_error":"Input/output error"})"},
        {"an end whose disk went away says so, with no error text when none was told",
         scan_end_map({true, {0, 0}, 0, true, 0}),
         R"({"progress":{"step":0,"percent":99.98999786376953},"total_num":"0","total_size":"0",)"
         R"("unreadable_sectors":"0","disk_gone":true,"read_error":""})"},
        {"an end the user stopped says so", scan_end_map({false, {2, 8}, 0, false, 0, true}),
         R"({"total_num":"2","total_size":"8","stopped":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.map.to_json(), c.json) << c.what;
}

TEST(ScanPageEvents, EachEventGoesToItsCallbackWhenItIsAFunction) {
    auto found = std::make_shared<json_log>();
    auto progress = std::make_shared<json_log>();
    auto done = std::make_shared<json_log>();
    auto sink = page_scan_events(value::function(found), value::function(progress), value::function(done));
    sink->progress({scan_mode_folders, -1, 20.0f, 1, {1, 2}});
    sink->last_progress({1, 2});
    sink->done({true, {3, 4}});
    EXPECT_TRUE(found->calls.empty());  // found files reach the page through the lists
    ASSERT_EQ(progress->calls.size(), 2u);
    EXPECT_EQ(progress->calls[0], "[" + scan_progress_map({scan_mode_folders, -1, 20.0f, 1, {1, 2}}).to_json() + "]");
    EXPECT_EQ(progress->calls[1], "[" + scan_end_map({true, {1, 2}}).to_json() + "]");
    ASSERT_EQ(done->calls.size(), 1u);
    EXPECT_EQ(done->calls[0], "[" + scan_end_map({true, {3, 4}}).to_json() + "]");

    // Callbacks that are not functions are never called.
    auto quiet = page_scan_events(value::integer(0), value(), value::from_utf8("done"));
    quiet->progress({});
    quiet->last_progress({});
    quiet->done({});
}

recovery_event record(int32_t code, const char* action, const char* msg, std::optional<uint64_t> recv_total) {
    recovery_event e;
    e.code = code;
    e.action = action;
    e.msg = msg;
    e.name = "a.jpg";
    e.file_name = "/out/R/2. Del/a.jpg";
    e.total = 5000000000;  // past 32 bits
    e.recv_total = recv_total;
    return e;
}

TEST(RecoveryPageEvents, JsonTextsInThePagesKeyOrder) {
    recovery_event finish;
    finish.what = recovery_event::kind::finish;
    finish.code = 102;
    finish.action = "finish";
    struct json_case {
        const char* what;
        recovery_event event;
        const char* json;
    };
    const json_case cases[] = {
        {"record start", record(100, "start", "", std::nullopt),
         R"({"name":"a.jpg","file_name":"/out/R/2. Del/a.jpg","block_size":0,"total":5000000000,"msg":"","code":100,)"
         R"("action":"start"})"},
        {"record done carries recv_total last", record(200, "done", "file dumped", 5000000000),
         R"({"name":"a.jpg","file_name":"/out/R/2. Del/a.jpg","block_size":0,"total":5000000000,"msg":"file dumped",)"
         R"("code":200,"action":"done","recv_total":5000000000})"},
        {"record failure", record(402, "error", "no space left", std::nullopt),
         R"({"name":"a.jpg","file_name":"/out/R/2. Del/a.jpg","block_size":0,"total":5000000000,"msg":"no space left",)"
         R"("code":402,"action":"error"})"},
        {"bytes read", read_event("a.jpg", 0x80000, 0x500001, 0x500000),
         R"({"code":101,"action":"read","msg":"","name":"a.jpg","block_size":524288,"total":5242881,)"
         R"("recv_total":5242880})"},
        {"the run's end", finish, R"({"code":102,"action":"finish","msg":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(recovery_event_json(c.event), c.json) << c.what;
}

TEST(RecoveryPageEvents, TheCallbackGetsEachEventAsText) {
    auto log = std::make_shared<json_log>();
    const recovery_callback cb = recovery_page_events(value::function(log));
    ASSERT_TRUE(cb);
    const recovery_event e = read_event("b.png", 1, 2, 3);
    cb(e);
    ASSERT_EQ(log->calls.size(), 1u);
    EXPECT_EQ(log->calls[0], value::array_of({value::from_utf8(recovery_event_json(e))}).to_json());
    // Without a function nobody listens, so no event is even made.
    EXPECT_FALSE(recovery_page_events(value()));
    EXPECT_FALSE(recovery_page_events(value::integer(0)));
}

}  // namespace
