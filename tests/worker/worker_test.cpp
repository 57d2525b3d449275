// drovik as a real process: its command line and exit codes, its LogFile
// service over loopback gRPC, and the forwarding of names from the test
// parser library to a stand-in main program.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "platform/os/child_process.h"
#include "proto/call_token.h"
#include "tests/worker/worker_harness.h"

namespace {

// Member order matters: main_program is built from token, and destruction runs backwards, so the
// stub and the process object go before the server the worker reports to.
struct started_worker {
    std::string token = proker::make_call_token();
    fake_main_program main_program{token};
    std::unique_ptr<child_process> process;
    int port = 0;
    std::unique_ptr<LogFile::Stub> stub;
};

// Starts drovik from folder against a fresh stand-in main program and
// waits for its NotifyPort.
std::unique_ptr<started_worker> start_worker(const worker_folder& folder) {
    auto w = std::make_unique<started_worker>();
    // The worker learns the main program's port from its single argument and the token from its
    // environment.
    w->process = std::make_unique<child_process>(
        folder.program(), std::vector<std::string>{std::to_string(w->main_program.port())},
        std::vector<std::string>{std::string(proker::token_environment_name) + "=" + w->token});
    // EXPECT is used because ASSERT can't return from a function with a result. After a failure
    // the helper goes on with port 0 and the later calls fail too.
    EXPECT_TRUE(w->process->start());
    auto port = w->main_program.wait_for_worker_port();
    EXPECT_TRUE(port.has_value());
    w->port = port.value_or(0);
    w->stub = logfile_stub(w->port);
    return w;
}

// Blocks until the worker answers, so a test that wants to act during a parse must call it from
// another thread. The temporary context lives to the end of the full expression and so outlasts
// the call.
grpc::Status get_resp(started_worker& w, const std::string& device, uint64_t offset = 0, uint64_t length = 0) {
    GetRespRequest request;
    request.set_path("C:");
    request.set_device(device);
    request.set_offset(offset);
    request.set_length(length);
    GetRespResponse response;
    return w.stub->GetResp(context_with(w.token).get(), request, &response);
}

// Returns the status the worker answers with, which need not be the one sent: without a parser
// library it is 0.
int set_resp(started_worker& w, int status) {
    SetRespRequest request;
    request.set_status(status);
    SetRespResponse response;
    EXPECT_TRUE(w.stub->SetResp(context_with(w.token).get(), request, &response).ok());
    return response.status();
}

struct exit_case {
    std::vector<std::string> arguments;
    bool with_token;
    int expected;
};

TEST(DrovikCommandLine, ExitCodes) {
    worker_folder folder(true);
    const std::string token_entry = std::string(proker::token_environment_name) + "=" + proker::make_call_token();
    // Code 1 stands for a wrong number of arguments, 2 for text that yields no int and for a
    // missing token, 3 for an int that is no port. So 65536 gives 3, while 2147483648, one above
    // the largest 32-bit int, gives 2 like "abc".
    const exit_case cases[] = {
        {{}, true, 1},
        {{"1", "2"}, true, 1},
        {{"abc"}, true, 2},
        {{""}, true, 2},
        {{"99999999999"}, true, 2},
        {{"0"}, true, 3},
        {{"-5"}, true, 3},
        {{"65536"}, true, 3},
        {{"2147483648"}, true, 2},
        // A usable port is of no use without the launch's token.
        {{"8123"}, false, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment;
        if (c.with_token) environment.push_back(token_entry);
        child_process worker(folder.program(), c.arguments, environment);
        ASSERT_TRUE(worker.start());
        auto code = worker.wait_for_exit(wait_limit);
        // Tells a worker that hangs from one that ends with the wrong code; reading *code below
        // needs this check first.
        ASSERT_TRUE(code.has_value()) << "still running with " << c.arguments.size() << " arguments";
        EXPECT_EQ(*code, c.expected) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
    // A malformed token is refused like a missing one.
    child_process worker(folder.program(), {"8123"}, {std::string(proker::token_environment_name) + "=abc"});
    ASSERT_TRUE(worker.start());
    EXPECT_EQ(worker.wait_for_exit(wait_limit), 2);
}

TEST(DrovikCommandLine, DigitsBeforeLettersNameThePort) {
    worker_folder folder(true);
    std::string token = proker::make_call_token();
    fake_main_program main_program(token);
    child_process worker(folder.program(), {std::to_string(main_program.port()) + "xyz"},
                         {std::string(proker::token_environment_name) + "=" + token});
    ASSERT_TRUE(worker.start());
    auto port = main_program.wait_for_worker_port();
    ASSERT_TRUE(port.has_value());
    EXPECT_GT(*port, 0);
    EXPECT_TRUE(worker.running());
}

TEST(DrovikService, RefusesCallsWithoutTheToken) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    PingRequest request;
    PingResponse response;
    // Three ways to be wrong: no token, a well-formed token of another launch, and the right token
    // with one character added, which a comparison of the beginning alone would let through.
    for (const std::string& token : {std::string(), proker::make_call_token(), w->token + "0"}) {
        auto status = w->stub->Ping(context_with(token).get(), request, &response);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
        // An empty request shows that the token is checked before the request is looked at.
        GetRespResponse parsed;
        EXPECT_EQ(w->stub->GetResp(context_with(token).get(), GetRespRequest(), &parsed).error_code(),
                  grpc::StatusCode::UNAUTHENTICATED);
    }
    SetRespRequest set;
    set.set_status(2);
    SetRespResponse set_response;
    EXPECT_EQ(w->stub->SetResp(context_with("").get(), set, &set_response).error_code(),
              grpc::StatusCode::UNAUTHENTICATED);

    // The same worker must still serve the right token after the refusals.
    ASSERT_TRUE(w->stub->Ping(context_with(w->token).get(), request, &response).ok());
    EXPECT_EQ(response.message(), "success");
    GetPortResponse port;
    ASSERT_TRUE(w->stub->GetPort(context_with(w->token).get(), GetPortRequest(), &port).ok());
    // The port answered here must be the one the worker announced through NotifyPort.
    EXPECT_EQ(port.port(), w->port);
}

// 7 lies outside the 0 to 2 that the service passes to the library, yet it must be stored and read
// back. The first GetState shows that a fresh worker starts at 0.
TEST(DrovikService, SetRespKeepsAnyStatusForGetState) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    GetStateResponse state;
    ASSERT_TRUE(w->stub->GetState(context_with(w->token).get(), GetStateRequest(), &state).ok());
    EXPECT_EQ(state.status(), 0);
    EXPECT_EQ(set_resp(*w, 7), 7);
    ASSERT_TRUE(w->stub->GetState(context_with(w->token).get(), GetStateRequest(), &state).ok());
    EXPECT_EQ(state.status(), 7);
}

// A text as one word of a script line ('_' stands for a blank).
std::string script_field(std::string text) {
    // Script lines are split at blanks, so an empty text needs a placeholder to keep the fields
    // after it in place.
    if (text.empty()) return "~";
    for (char& c : text) c = c == ' ' ? '_' : c;
    return text;
}

// Widens char by char, which gives the right units for ASCII only; the temporary folder's path
// must therefore be ASCII.
std::u16string ascii16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One emit line and, at the same time, the field values expected in the resulting NotifyResult.
struct scripted_name {
    std::u16string name;
    std::string parent, reference, time, size;
};

TEST(DrovikService, ForwardsEveryNameBeforeAnsweringGetResp) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    // Covers a plain name, one outside Latin script, a surrogate pair with the largest unsigned
    // 64-bit parent reference, and an empty name with empty time and size.
    const scripted_name names[] = {
        {u"a.txt", "5", "1234", "2024-01-02 03:04:05.6780000", "42"},
        {u"\u6587\u4EF6.docx", "5", "77", "0000-00-00 00:00:00", "0"},
        {u"\U0001F600 smile.png", "18446744073709551615", "1", "2024-01-02 03:04:05.6780000", "9"},
        {u"", "5", "6", "", ""},
    };
    std::string script;
    for (const auto& n : names) {
        // The first name becomes "emit 0061002e007400780074 5 1234 2024-01-02_03:04:05.6780000
        // 42".
        script += "emit " + hex_units(n.name) + " " + n.parent + " " + n.reference + " " + script_field(n.time) + " " +
                  script_field(n.size) + "\n";
    }
    // The library's "nothing found" report carries nothing and is not sent.
    script += "emit_empty\n";
    // Null texts travel as empty fields.
    script += "emit 0078 - - - -\n";
    // With this many results still under way, a reply sent before the forwarder was drained would
    // likely leave some missing from the count below.
    constexpr int repeats = 3000;
    script += "repeat " + std::to_string(repeats) + " " + hex_units(u"r\u00E9p\u00E9t\u00E9") + " 5 9 ~ 1\n";
    // Makes the library emit the device, offset and length it was called with as one more name,
    // checked at the end.
    script += "echo\n";
    // The script file is itself the device: the test library reads its orders from the path it is
    // told to parse.
    std::string device = folder.folder().write("script", script);

    ASSERT_TRUE(get_resp(*w, device, 1048576, 33554432).ok());
    // Answered only after the last result arrived: everything is there now.
    auto results = w->main_program.results();
    // 4 names, 1 with null texts, 3000 repeats and 1 echo make 3006; emit_empty must add nothing.
    ASSERT_EQ(results.size(), std::size(names) + 1 + repeats + 1);

    // Calls run side by side, so they may land in any order.
    auto with_name = [&](const std::string& bytes) {
        return std::count_if(results.begin(), results.end(), [&](const auto& r) { return r.filename() == bytes; });
    };
    // Dereferences without a check, so each use must follow an ASSERT that with_name found the
    // name.
    auto find_name = [&](const std::string& bytes) {
        return *std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.filename() == bytes; });
    };
    for (const auto& n : names) {
        // For the empty name this also catches a forwarded "nothing found" report, which would be
        // a second match.
        ASSERT_EQ(with_name(le_bytes(n.name)), 1) << results.size();
        auto r = find_name(le_bytes(n.name));
        EXPECT_EQ(r.mftparentreference(), n.parent);
        EXPECT_EQ(r.mftreference(), n.reference);
        EXPECT_EQ(r.timestamp(), n.time);
        EXPECT_EQ(r.realsize(), n.size);
    }
    // Both surrogate units of U+1F600 kept, low byte first.
    EXPECT_EQ(le_bytes(names[2].name).substr(0, 4), std::string("\x3d\xd8\x00\xde", 4));
    ASSERT_EQ(with_name(le_bytes(u"x")), 1);
    EXPECT_EQ(find_name(le_bytes(u"x")).mftreference(), "");
    EXPECT_EQ(with_name(le_bytes(u"r\u00E9p\u00E9t\u00E9")), repeats);
    EXPECT_EQ(with_name(le_bytes(ascii16(device + "|1048576|33554432"))), 1);

    // After an orderly parse the worker ends itself with code 0.
    EXPECT_EQ(w->process->wait_for_exit(wait_limit), 0);
}

// One thread sits in GetResp while the test sends controls. The script emits a name, then holds
// the parse open until it is stopped, and finally emits the controls the library was given.
TEST(DrovikService, ControlsReachARunningParseAndASecondGetRespIsRefused) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    std::string device = folder.folder().write("script", "emit 0072 5 6 ~ 1\nwait_stop\n");
    auto parse = std::async(std::launch::async, [&] { return get_resp(*w, device); });
    // The first result proves that the parse is running. Without this wait the stop could be
    // stored before the parse began, and the parse would be skipped; the index used for the last
    // name relies on it too.
    ASSERT_TRUE(eventually([&] { return w->main_program.result_count() == 1; }));

    // Refused because the first call still holds the claim; the running parse must not notice.
    EXPECT_EQ(get_resp(*w, device).error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(set_resp(*w, 0), 0);
    EXPECT_EQ(set_resp(*w, 1), 1);
    EXPECT_EQ(set_resp(*w, 9), 9);  // kept, not passed on
    EXPECT_EQ(set_resp(*w, 2), 2);
    // Only the stop lets the blocked call return, so this must come after it.
    ASSERT_TRUE(parse.get().ok());
    auto results = w->main_program.results();
    ASSERT_EQ(results.size(), 2u);
    // 9 is absent from the list although SetResp answered it, and the other three arrived in the
    // order they were sent.
    EXPECT_EQ(results[1].filename(), le_bytes(u"controls=0,1,2"));
    // A stopped parse is an orderly end: the worker goes.
    EXPECT_EQ(w->process->wait_for_exit(wait_limit), 0);
}

TEST(DrovikService, FailuresAnswerAnErrorAndSendNothing) {
    struct failure_case {
        const char* what;
        bool with_library;
        std::string script;  // empty: the device does not exist
        grpc::StatusCode expected;
    };
    // The last case has a valid script on purpose: the missing library must be reported before the
    // device matters.
    const failure_case cases[] = {
        {"failed parse", true, "emit_empty\nfail\n", grpc::StatusCode::INTERNAL},
        {"unreadable device", true, "", grpc::StatusCode::INTERNAL},
        {"library missing", false, "emit 0072 5 6 ~ 1\n", grpc::StatusCode::FAILED_PRECONDITION},
    };
    for (const auto& c : cases) {
        // A fresh folder and worker for each case keep results and state of one failure out of the
        // next.
        worker_folder folder(c.with_library);
        auto w = start_worker(folder);
        std::string device =
            c.script.empty() ? folder.folder().path() + "/missing" : folder.folder().write("script", c.script);
        EXPECT_EQ(get_resp(*w, device).error_code(), c.expected) << c.what;
        EXPECT_EQ(w->main_program.result_count(), 0u) << c.what;
        if (!c.with_library) {
            // With no library to control, even a stop is answered with 0.
            EXPECT_EQ(set_resp(*w, 2), 0) << c.what;
        }
        // The worker stays for the main program to end.
        EXPECT_TRUE(w->process->running()) << c.what;
        // A running process could still have a dead service, so a call is made as well.
        PingResponse pong;
        EXPECT_TRUE(w->stub->Ping(context_with(w->token).get(), PingRequest(), &pong).ok()) << c.what;
    }
}

TEST(DrovikService, DevicePathWithNulIsRefused) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    std::string device = folder.folder().write("script", "emit 0072 5 6 ~ 1\n");
    // Cut at the NUL, this path would name the existing script and its parse would succeed. The
    // refusal and the zero count below show that the library was never called.
    EXPECT_EQ(get_resp(*w, device + std::string(1, '\0') + "x").error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(w->main_program.result_count(), 0u);
    // Refusal leaves the worker able to parse.
    EXPECT_TRUE(get_resp(*w, device).ok());
    // A single result shows that the refused call gave its claim back and only the second call
    // parsed.
    EXPECT_EQ(w->main_program.result_count(), 1u);
}

// The script would emit a name if it ran at all, so a count of 0 with an OK answer shows that the
// parse was left out rather than started and stopped.
TEST(DrovikService, StopBeforeGetRespSkipsTheParse) {
    worker_folder folder(true);
    auto w = start_worker(folder);
    std::string device = folder.folder().write("script", "emit 0072 5 6 ~ 1\nwait_stop\n");
    EXPECT_EQ(set_resp(*w, 2), 2);
    EXPECT_TRUE(get_resp(*w, device).ok());
    EXPECT_EQ(w->main_program.result_count(), 0u);
}

}  // namespace
