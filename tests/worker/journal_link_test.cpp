// The main program's journal link: first against a scripted stand-in for the
// worker's side over real gRPC (token, NotifyPort once, GetResp fields,
// controls, stale results, limits), then with real drovik processes and the
// test parser library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "main/scan/journal_link.h"
#include "platform/os/child_process.h"
#include "proto/call_token.h"
#include "tests/worker/worker_harness.h"

namespace {

using namespace std::chrono_literals;

// Collects the NTFS_USN values of one sync.
struct result_sink_log {
    // The link may run the sink on another thread than the test's, so results is reached only
    // while this mutex is held, by the sink and both readers alike.
    std::mutex mutex;
    std::vector<NTFS_USN> results;

    // The function handed out keeps a pointer to this log, not a copy, so the log has to be alive
    // whenever a result is filed through it.
    journal_result_sink sink() {
        return [this](NTFS_USN usn) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(usn));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    std::vector<NTFS_USN> copy() {
        std::lock_guard lock(mutex);
        return results;
    }
};

// A worker that never runs: the tests speak for it over gRPC.
class pretend_worker final : public worker_process {
public:
    // The flag belongs to the pretend_link, so a test can play the worker's death by clearing it
    // and can also see that the link called terminate, which clears it too.
    explicit pretend_worker(std::atomic<bool>& alive) : alive_(alive) {}
    bool running() override { return alive_; }
    void terminate() override { alive_ = false; }

private:
    std::atomic<bool>& alive_;
};

// The worker's LogFile service as the link reaches it: records what the
// link asks and answers GetResp when told.
class pretend_logfile final : public LogFile::Service {
public:
    explicit pretend_logfile(std::string token) : token_(std::move(token)) {
        grpc::ServerBuilder builder;
        // Port 0 lets the system pick a free port, which BuildAndStart writes into port_; tests
        // then report that number to the link as the worker's own.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        builder.RegisterService(this);
        server_ = builder.BuildAndStart();
    }
    ~pretend_logfile() override {
        // The order matters: Shutdown waits for running handlers, and a GetResp handler asleep on
        // changed_ would not notice that its call was cancelled. Releasing it first lets Shutdown
        // finish, and no handler is left when mutex_ and changed_ are destroyed.
        release();
        server_->Shutdown(std::chrono::system_clock::now());
    }
    int port() const { return port_; }

    grpc::Status GetResp(grpc::ServerContext* context, const GetRespRequest* request, GetRespResponse*) override {
        if (!proker::call_has_token(*context, token_)) return {grpc::StatusCode::UNAUTHENTICATED, "token"};
        std::unique_lock lock(mutex_);
        requests_.push_back(*request);
        changed_.notify_all();
        // The request is recorded before this wait, so a test sees it while the call is still
        // open. Waiting gives up the mutex, which lets SetResp and requests() run meanwhile; the
        // reply goes out only after release(), and that is how a test decides when the parse ends.
        changed_.wait(lock, [this] { return released_; });
        return grpc::Status::OK;
    }
    grpc::Status SetResp(grpc::ServerContext* context, const SetRespRequest* request,
                         SetRespResponse* response) override {
        if (!proker::call_has_token(*context, token_)) return {grpc::StatusCode::UNAUTHENTICATED, "token"};
        std::lock_guard lock(mutex_);
        controls_.push_back(request->status());
        response->set_status(request->status());
        return grpc::Status::OK;
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<GetRespRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<int> controls() {
        std::lock_guard lock(mutex_);
        return controls_;
    }

private:
    std::string token_;
    int port_ = 0;
    std::unique_ptr<grpc::Server> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<GetRespRequest> requests_;
    std::vector<int> controls_;
};

// A link whose launcher records each launch's token and hands back a
// pretend worker.
struct pretend_link {
    std::mutex mutex;
    std::vector<std::string> tokens;
    std::vector<std::vector<std::string>> arguments;
    std::atomic<bool> alive{false};
    // Declared last and so destroyed first: its launcher and the workers it may still hold use the
    // members above.
    journal_link link;

    explicit pretend_link(journal_link_options options = {"/pretend/drovik"})
        : link(options,
               [this](const std::string&, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) -> std::unique_ptr<worker_process> {
                   std::lock_guard lock(mutex);
                   std::string prefix = std::string(proker::token_environment_name) + "=";
                   for (const auto& entry : environment) {
                       // Environment entries have the form NAME=value. rfind with position 0 can
                       // match only at the start, so this is a prefix test, and what follows the
                       // '=' is the token of this launch.
                       if (entry.rfind(prefix, 0) == 0) tokens.push_back(entry.substr(prefix.size()));
                   }
                   arguments.push_back(args);
                   alive = true;
                   return std::make_unique<pretend_worker>(alive);
               }) {}

    std::string token(std::size_t i) {
        std::lock_guard lock(mutex);
        return tokens.at(i);
    }
};

// True once pid has ended; a child not yet collected counts as ended.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads like "123 (sh) S 1 ...". The name in brackets may itself hold blanks or
    // a ')', so the last ')' marks its end: here index 7, with the state letter at 7 + 2 = 9.
    const auto name_end = text.rfind(')');
    // Without a stat file the text is empty and no ')' is found, which means the process is gone;
    // state Z is a zombie, ended but not yet waited for.
    return name_end == std::string::npos || text.compare(name_end + 2, 1, "Z") == 0;
}

journal_partition partition_c() { return {"C:", "/dev/sdz2", 1048576, 536870912}; }

grpc::Status notify_port(LogFileClient::Stub& stub, const std::string& token, int port) {
    NotifyPortRequest request;
    request.set_port(port);
    NotifyPortResponse response;
    // A gRPC client context serves one call only, so each call gets its own; the temporary lives
    // until the end of this statement, past the blocking call.
    return stub.NotifyPort(context_with(token).get(), request, &response);
}

grpc::Status notify_result(LogFileClient::Stub& stub, const std::string& token, const std::string& file_name,
                           const std::string& parent = "5", const std::string& reference = "6",
                           const std::string& time = "2024-01-02 03:04:05.678", const std::string& size = "7") {
    NotifyResultRequest request;
    request.set_filename(file_name);
    request.set_mftparentreference(parent);
    request.set_mftreference(reference);
    request.set_timestamp(time);
    request.set_realsize(size);
    NotifyResultResponse response;
    return stub.NotifyResult(context_with(token).get(), request, &response);
}

std::unique_ptr<LogFileClient::Stub> link_stub(journal_link& link) {
    grpc::ChannelArguments args;
    // Keeps a proxy named in the environment from being used for this loopback connection.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // The port is read once, here, so tests build the stub after start_logfile_sync; it remains
    // good for a second sync because the link keeps its port.
    return LogFileClient::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(link.parse_port()),
                                                            grpc::InsecureChannelCredentials(), args));
}

TEST(NtfsUsnOf, ReadsFileNameAsLittleEndianUnits) {
    struct name_case {
        std::string bytes;
        std::u16string name;
    };
    // Two bytes make one unit, low byte first: 61 00 62 gives 0061 and the lone 62 is dropped,
    // while ff fe 00 d8 gives feff and d800. The leading feff is kept as a character and not taken
    // as a byte order mark, and surrogates pass through unpaired.
    const name_case cases[] = {
        {"", u""},
        {std::string("a\0b", 3), u"a"},  // a last odd byte is ignored
        {le_bytes(u"\u6587\u4EF6.txt"), u"\u6587\u4EF6.txt"},
        {le_bytes(u"\U0001F600"), u"\U0001F600"},
        {std::string("\xff\xfe\x00\xd8", 4), u"\ufeff\xd800"},  // any bytes, even a lone surrogate
    };
    for (const auto& c : cases) {
        NTFS_USN usn = ntfs_usn_of(c.bytes, "5", "6", "t", "7");
        EXPECT_EQ(usn.FileName, c.name);
        EXPECT_EQ(usn.MFTParentReference, "5");
        EXPECT_EQ(usn.MFTReference, "6");
        EXPECT_EQ(usn.TimeStamp, "t");
        EXPECT_EQ(usn.RealSize, "7");
        EXPECT_TRUE(usn.Reserved1.empty() && usn.Reserved2.empty());
    }
}

TEST(JournalLink, RefusesCallsWithoutTheLaunchToken) {
    pretend_link p;
    result_sink_log log;
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), log.sink()));
    auto stub = link_stub(p.link);
    for (const std::string& token : {std::string(), proker::make_call_token()}) {
        EXPECT_EQ(notify_port(*stub, token, 4000).error_code(), grpc::StatusCode::UNAUTHENTICATED);
        EXPECT_EQ(notify_result(*stub, token, le_bytes(u"x")).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    }
    EXPECT_EQ(log.count(), 0u);
    // The launch's own token is accepted.
    EXPECT_TRUE(notify_result(*stub, p.token(0), le_bytes(u"x")).ok());
    EXPECT_EQ(log.count(), 1u);
}

TEST(JournalLink, ResultsReachTheSinkUnlessEmpty) {
    pretend_link p;
    result_sink_log log;
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), log.sink()));
    auto stub = link_stub(p.link);
    std::string token = p.token(0);
    ASSERT_TRUE(notify_result(*stub, token, le_bytes(u"\u6587\u4EF6.docx"), "5", "1234", "t", "42").ok());
    ASSERT_TRUE(notify_result(*stub, token, std::string("a\0b", 3)).ok());
    ASSERT_TRUE(notify_result(*stub, token, "", "5", "6", "", "").ok());  // empty name, still a result
    // Even the result that is dropped gets an OK status, so to the worker an empty report is no
    // error. The one before it is kept because parent and reference still say something.
    ASSERT_TRUE(notify_result(*stub, token, "", "", "", "", "").ok());    // says nothing: not filed
    auto results = log.copy();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].FileName, u"\u6587\u4EF6.docx");
    EXPECT_EQ(results[0].MFTReference, "1234");
    EXPECT_EQ(results[0].RealSize, "42");
    EXPECT_EQ(results[1].FileName, u"a");
    EXPECT_EQ(results[2].FileName, u"");
    EXPECT_EQ(results[2].MFTParentReference, "5");
}

TEST(JournalLink, AResultStillBeingFiledHoldsTheEndOfTheStage) {
    // The scan's done call must come after every result the worker sent has
    // been filed, even when the worker has ended meanwhile.
    pretend_link p;
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false, open = false;
    // This sink sleeps until the gate opens, which keeps the NotifyResult call open inside the
    // link for as long as the test wants.
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), [&](NTFS_USN) {
        std::unique_lock lock(gate);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }));
    auto stub = link_stub(p.link);
    std::thread sender([&] { EXPECT_TRUE(notify_result(*stub, p.token(0), le_bytes(u"late.txt")).ok()); });
    {
        std::unique_lock lock(gate);
        // Only once the sink has been entered is there surely a result in the middle of being
        // filed; clearing alive earlier could end the stage before the result arrives.
        ASSERT_TRUE(changed.wait_for(lock, 1min, [&] { return entered; }));
    }
    p.alive = false;
    // A dead worker alone would end the stage, as the failing-worker test below shows; the open
    // call is what holds it back.
    EXPECT_FALSE(p.link.logfile_worker_done());
    {
        std::lock_guard lock(gate);
        open = true;
    }
    changed.notify_all();
    sender.join();
    EXPECT_TRUE(p.link.logfile_worker_done());
}

TEST(JournalLink, NotifyPortOnceThenGetRespCarriesThePartitionAndControlsFollow) {
    pretend_link p;
    result_sink_log log;
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), log.sink()));
    // The port is the worker's sole argument; the token travels in the environment instead.
    EXPECT_EQ(p.arguments.at(0), std::vector<std::string>{std::to_string(p.link.parse_port())});
    std::string token = p.token(0);
    EXPECT_TRUE(proker::token_well_formed(token));
    pretend_logfile worker(token);
    auto stub = link_stub(p.link);

    // Before the worker reported, pause and resume have nothing to reach.
    p.link.pause();
    p.link.resume();
    ASSERT_TRUE(notify_port(*stub, token, worker.port()).ok());
    // A second report in the same launch is refused even with the right token, so one worker
    // cannot set off two parses.
    EXPECT_EQ(notify_port(*stub, token, worker.port()).error_code(), grpc::StatusCode::FAILED_PRECONDITION);

    ASSERT_TRUE(eventually([&] { return worker.requests().size() == 1; }));
    auto request = worker.requests()[0];
    EXPECT_EQ(request.path(), "C:");
    EXPECT_EQ(request.sign(), 0);
    EXPECT_EQ(request.device(), "/dev/sdz2");
    EXPECT_EQ(request.offset(), 1048576u);
    EXPECT_EQ(request.length(), 536870912u);
    EXPECT_FALSE(p.link.logfile_worker_done());

    p.link.pause();
    p.link.resume();
    p.link.pause();
    // With the port known, stop sends control 2 and leaves it to the worker to finish: the stage
    // stays open until the GetResp reply.
    p.link.stop();
    ASSERT_TRUE(eventually([&] { return worker.controls().size() == 4; }));
    // 0 is pause, 1 resume and 2 stop. Exactly these four arrive, in call order, so the pause and
    // resume made before the report were not saved up and sent later.
    EXPECT_EQ(worker.controls(), (std::vector<int>{0, 1, 0, 2}));

    // The GetResp reply ends the journal stage.
    EXPECT_FALSE(p.link.logfile_worker_done());
    worker.release();
    EXPECT_TRUE(eventually([&] { return p.link.logfile_worker_done(); }));
    // Once over, pause reaches nobody.
    p.link.pause();
    EXPECT_EQ(worker.controls().size(), 4u);
}

TEST(JournalLink, ResultsOfAnEarlierWorkerAreDropped) {
    pretend_link p;
    result_sink_log first, second;
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), first.sink()));
    int port = p.link.parse_port();
    ASSERT_TRUE(p.link.start_logfile_sync({"D:", "/dev/sdz3", 0, 0}, second.sink()));
    // Same server, same port, a new token for the new worker.
    EXPECT_EQ(p.link.parse_port(), port);
    EXPECT_EQ(p.arguments.at(1), p.arguments.at(0));
    EXPECT_NE(p.token(0), p.token(1));

    auto stub = link_stub(p.link);
    // The port is unchanged, so a late call from the first worker still reaches the server; the
    // outdated token keeps its result out of the second log.
    EXPECT_EQ(notify_result(*stub, p.token(0), le_bytes(u"old")).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(notify_port(*stub, p.token(0), 4000).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_TRUE(notify_result(*stub, p.token(1), le_bytes(u"new")).ok());
    EXPECT_EQ(first.count(), 0u);
    ASSERT_EQ(second.count(), 1u);
    EXPECT_EQ(second.copy()[0].FileName, u"new");
}

TEST(JournalLink, StopBeforeThePortReportKillsTheWorkerForGood) {
    pretend_link p;
    result_sink_log log;
    ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), log.sink()));
    EXPECT_FALSE(p.link.logfile_worker_done());
    p.link.stop();
    // No port is known yet, so a stop control has nowhere to go; the link terminates the worker
    // instead and the stage ends at once.
    EXPECT_FALSE(p.alive);
    EXPECT_TRUE(p.link.logfile_worker_done());
    // A report that still comes in starts no parse.
    pretend_logfile worker(p.token(0));
    auto stub = link_stub(p.link);
    EXPECT_TRUE(notify_port(*stub, p.token(0), worker.port()).ok());
    // That something does not happen cannot be polled for, so a fixed time is given in which a
    // wrong GetResp would show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(worker.requests().empty());
}

TEST(JournalLink, TheWaitEndsForWorkersThatFailOrHang) {
    {
        SCOPED_TRACE("port 0 reported");
        pretend_link p;
        ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), {}));
        auto stub = link_stub(p.link);
        // Zero is no port to connect to: the link refuses the report, terminates the worker and
        // ends the stage right there, not after the port report limit.
        EXPECT_EQ(notify_port(*stub, p.token(0), 0).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
        EXPECT_TRUE(p.link.logfile_worker_done());
        EXPECT_FALSE(p.alive);
    }
    {
        SCOPED_TRACE("worker ended without a reply");
        pretend_link p;
        ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), {}));
        EXPECT_FALSE(p.link.logfile_worker_done());
        p.alive = false;
        EXPECT_TRUE(p.link.logfile_worker_done());
    }
    {
        SCOPED_TRACE("never reports its port");
        journal_link_options options{"/pretend/drovik"};
        // Shortened so the limit runs out within the test. The check right after the start still
        // finds the stage open, and once the 100 ms have passed the link terminates the worker.
        options.port_report_limit = 100ms;
        pretend_link p(options);
        ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), {}));
        EXPECT_FALSE(p.link.logfile_worker_done());
        EXPECT_TRUE(eventually([&] { return p.link.logfile_worker_done(); }));
        EXPECT_FALSE(p.alive);
    }
    {
        SCOPED_TRACE("parse overruns, pauses not counted");
        journal_link_options options{"/pretend/drovik"};
        // 500 ms of pause is more than the whole 300 ms limit, so the stage can still be open
        // after it only if the clock stands still while paused. After resume the rest of the limit
        // runs out, since this worker never answers GetResp, and the link terminates it.
        options.parse_limit = 300ms;
        pretend_link p(options);
        ASSERT_TRUE(p.link.start_logfile_sync(partition_c(), {}));
        pretend_logfile worker(p.token(0));
        auto stub = link_stub(p.link);
        ASSERT_TRUE(notify_port(*stub, p.token(0), worker.port()).ok());
        p.link.pause();
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(p.link.logfile_worker_done());  // paused time does not count
        p.link.resume();
        EXPECT_TRUE(eventually([&] { return p.link.logfile_worker_done(); }));
        EXPECT_FALSE(p.alive);
    }
    {
        SCOPED_TRACE("no launcher");
        journal_link link({"/pretend/drovik"}, nullptr);
        // Without a launcher the start fails, and the stage counts as done, so a caller who waits
        // for it all the same does not hang.
        EXPECT_FALSE(link.start_logfile_sync(partition_c(), {}));
        EXPECT_TRUE(link.logfile_worker_done());
    }
}

TEST(JournalLinkWithDrovik, SyncFilesEveryScriptedName) {
    worker_folder folder(true);
    const std::u16string names[] = {u"a.txt", u"\u6587\u4EF6.docx", u"\U0001F600.png"};
    std::string script;
    // The name goes in as four hex digits per unit, so the "a" of "a.txt" is 0061, and '_' becomes
    // the blank in the time.
    for (const auto& n : names) script += "emit " + hex_units(n) + " 5 77 2024-01-02_03:04:05.6780000 42\n";
    script += "emit_empty\n";
    // 2000 equal results check that none is lost or merged with another on the way; '~' sends an
    // empty time.
    script += "repeat 2000 " + hex_units(u"r\u00E9p\u00E9t\u00E9") + " 5 9 ~ 1\n";
    script += "echo\n";
    std::string device = folder.folder().write("script", script);

    journal_link link({folder.program()}, launch_child_process);
    result_sink_log log;
    ASSERT_TRUE(link.start_logfile_sync({"C:", device, 4096, 8192}, log.sink()));
    ASSERT_TRUE(eventually([&] { return link.logfile_worker_done(); }));

    // Done means every name has been filed.
    auto results = log.copy();
    // 3 names, 2000 repeats and 1 echo make 2004; the five empty texts of emit_empty must not be
    // filed and so are missing from the sum.
    ASSERT_EQ(results.size(), std::size(names) + 2000 + 1);
    auto with_name = [&](const std::u16string& name) {
        return std::count_if(results.begin(), results.end(), [&](const NTFS_USN& r) { return r.FileName == name; });
    };
    for (const auto& n : names) {
        ASSERT_EQ(with_name(n), 1);
        auto r = *std::find_if(results.begin(), results.end(), [&](const NTFS_USN& u) { return u.FileName == n; });
        EXPECT_EQ(r.MFTParentReference, "5");
        EXPECT_EQ(r.MFTReference, "77");
        EXPECT_EQ(r.TimeStamp, "2024-01-02 03:04:05.6780000");
        EXPECT_EQ(r.RealSize, "42");
    }
    EXPECT_EQ(with_name(u"r\u00E9p\u00E9t\u00E9"), 2000);
    std::u16string echoed(device.begin(), device.end());
    EXPECT_EQ(with_name(echoed + u"|4096|8192"), 1);
}

TEST(JournalLinkWithDrovik, PauseResumeAndStopReachTheParse) {
    worker_folder folder(true);
    std::string device = folder.folder().write("script", "emit " + hex_units(u"ready") + " 5 6 ~ 1\nwait_stop\n");
    journal_link link({folder.program()}, launch_child_process);
    result_sink_log log;
    ASSERT_TRUE(link.start_logfile_sync({"C:", device, 0, 0}, log.sink()));
    // The first result proves that the worker has reported and the parse is running, so the stop
    // below goes out as a control and does not kill the worker.
    ASSERT_TRUE(eventually([&] { return log.count() == 1; }));
    // In quick succession: the worker must still see them in this order.
    link.pause();
    link.resume();
    EXPECT_FALSE(link.logfile_worker_done());
    link.stop();
    ASSERT_TRUE(eventually([&] { return link.logfile_worker_done(); }));
    auto results = log.copy();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].FileName, u"controls=0,1,2");
}

TEST(JournalLinkWithDrovik, FailedOrImpossibleParsesFileNothingAndEndTheWait) {
    struct failure_case {
        const char* what;
        bool with_library;
        std::string script;
    };
    // The first script yields only an empty result and then fails. The second holds a proper
    // result named "r", so a count of 0 shows that without the library nothing was parsed.
    const failure_case cases[] = {
        {"failed parse", true, "emit_empty\nfail\n"},
        {"library missing", false, "emit 0072 5 6 ~ 1\n"},
    };
    for (const auto& c : cases) {
        worker_folder folder(c.with_library);
        std::string device = folder.folder().write("script", c.script);
        journal_link link({folder.program()}, launch_child_process);
        result_sink_log log;
        ASSERT_TRUE(link.start_logfile_sync({"C:", device, 0, 0}, log.sink())) << c.what;
        EXPECT_TRUE(eventually([&] { return link.logfile_worker_done(); })) << c.what;
        EXPECT_EQ(log.count(), 0u) << c.what;
    }
}

TEST(JournalLinkWithDrovik, StopBeforeTheWorkerReportsMeansNoParse) {
    worker_folder folder(true);
    std::string device = folder.folder().write("script", "emit 0072 5 6 ~ 1\n");
    // The worker is held back before it can report, so the stop surely comes first.
    std::atomic<pid_t> held{-1};
    journal_link link({folder.program()}, [&](const std::string& program, const std::vector<std::string>& args,
                                              const std::vector<std::string>& environment) {
        // With sh -c the word after the command becomes $0 and the rest $@, so the shell sleeps
        // and then runs the program with its own arguments. exec keeps the process id, so held
        // stays the worker's id.
        std::vector<std::string> wrapped{"-c", "sleep 1; exec \"$0\" \"$@\"", program};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        auto child = launch_child_process("/bin/sh", wrapped, environment);
        if (auto* c = dynamic_cast<child_process*>(child.get())) held = c->pid();
        return child;
    });
    result_sink_log log;
    ASSERT_TRUE(link.start_logfile_sync({"C:", device, 0, 0}, log.sink()));
    ASSERT_GT(held.load(), 0);
    link.stop();
    EXPECT_TRUE(link.logfile_worker_done());
    // A worker the stop left running would report and parse: wait for its end or its result.
    ASSERT_TRUE(eventually([&] { return process_ended(held) || log.count() > 0; }))
        << "the held-back worker " << held.load() << " still runs";
    EXPECT_EQ(log.count(), 0u);
}

TEST(JournalLinkWithDrovik, ASecondSyncReplacesTheFirstWorker) {
    worker_folder folder(true);
    std::string first_device = folder.folder().write("first", "emit " + hex_units(u"first") + " 5 6 ~ 1\nwait_stop\n");
    std::string second_device = folder.folder().write("second", "emit " + hex_units(u"second") + " 5 6 ~ 1\n");
    journal_link link({folder.program()}, launch_child_process);
    result_sink_log first, second;
    ASSERT_TRUE(link.start_logfile_sync({"C:", first_device, 0, 0}, first.sink()));
    ASSERT_TRUE(eventually([&] { return first.count() == 1; }));
    ASSERT_TRUE(link.start_logfile_sync({"D:", second_device, 0, 0}, second.sink()));
    ASSERT_TRUE(eventually([&] { return link.logfile_worker_done(); }));
    ASSERT_EQ(second.count(), 1u);
    EXPECT_EQ(second.copy()[0].FileName, u"second");
    // The first parser was blocked in wait_stop when it was replaced, and its log still holds one
    // result: no "controls=" name was added.
    ASSERT_EQ(first.count(), 1u);
    EXPECT_EQ(first.copy()[0].FileName, u"first");
}

TEST(JournalLinkWithDrovik, RealParserLibraryNamesTheDeletedFilesOfAPartition) {
    const std::string zip = std::string(TESTDATA_DIR) + "/ntfs/7-undel-ntfs.zip";
    // CI always has the shared folder beside the checkout: a missing one must not pass.
    if (!std::filesystem::exists(zip)) GTEST_FAIL() << "needs the shared test data, not found at " << zip;
    temp_folder scratch;
    child_process unzip("/usr/bin/unzip", {"-q", "-o", zip, "-d", scratch.path()});
    ASSERT_TRUE(unzip.start());
    ASSERT_EQ(unzip.wait_for_exit(60s), 0);
    std::ifstream in(scratch.path() + "/7-undel-ntfs/7-ntfs-undel.dd", std::ios::binary);
    std::string volume((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(volume.size(), 1000000u);
    // The partition lies inside a larger disk image: only its range may be read.
    const std::string padding(1 << 20, '\xff');
    std::string disk = scratch.write("disk.img", padding + volume + padding);

    worker_folder folder(std::string(ZENTREL_LIBRARY_PATH));
    journal_link link({folder.program()}, launch_child_process);
    result_sink_log log;
    ASSERT_TRUE(link.start_logfile_sync({"C:", disk, padding.size(), volume.size()}, log.sink()));
    ASSERT_TRUE(eventually([&] { return link.logfile_worker_done(); }));

    // The deletions made on that volume, by name, parent, own MFT entry and
    // its sequence number, folders as folders; each file once.
    struct deleted {
        std::u16string name;
        const char* parent;
        const char* reference;
        const char* sequence;
        bool folder;
    };
    // Entry 5 is the root directory of an NTFS volume. Parents chain by entry number: frag3.dat
    // lies in 34, dir2, which lies in 33, dir1, in the root. Entry 37 occurs twice, as dir3 with
    // sequence 1 and later as res1.dat with sequence 2, so the entry number alone does not tell
    // files apart.
    const deleted expected[] = {
        {u"res1.dat", "5", "37", "2", false},   {u"sing1.dat", "5", "31", "1", false},
        {u"mult1.dat", "5", "32", "1", false},  {u"frag1.dat", "5", "29", "1", false},
        {u"frag2.dat", "5", "30", "1", false},  {u"dir1", "5", "33", "1", true},
        {u"mult2.dat", "33", "36", "1", false}, {u"dir2", "33", "34", "1", true},
        {u"frag3.dat", "34", "35", "1", false}, {u"dir3", "5", "37", "1", true},
        {u"sing2.dat", "37", "38", "1", false},
    };
    auto results = log.copy();
    for (const auto& e : expected) {
        const auto found = std::count_if(results.begin(), results.end(), [&](const NTFS_USN& u) {
            return u.FileName == e.name && u.MFTParentReference == e.parent && u.MFTReference == e.reference &&
                   u.Reserved1 == e.sequence && (u.Reserved2 == journal_folder_kind) == e.folder;
        });
        EXPECT_EQ(found, 1) << std::string(e.name.begin(), e.name.end());
    }
    // The rest are the old names of renames, which only the volume tells apart.
    EXPECT_EQ(results.size(), std::size(expected) + 3);
}

}  // namespace
