/*
 * Runs one worker process at a time to read a partition's journal and hands each result to the
 * caller's sink. A sync opens a loopback server on first use, makes a session and launches the
 * worker; the worker reports through NotifyPort, which connects back and sends GetResp, and the
 * answer to GetResp marks the end of the parse. Scan, UI and RPC threads share the current session
 * under one mutex, and methods ending in _locked expect the caller to hold it. The time limits
 * take effect only when logfile_worker_done is polled.
 */
#include "main/scan/journal_link.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <deque>
#include <exception>
#include <utility>

#include "main/scan/source_events.h"
#include "main/scan/unary_call_queue.h"
#include "platform/base/byte_reader.h"
#include "platform/base/utf_convert.h"
#include "platform/os/disk_access.h"
#include "platform/os/process_info.h"
#include "proker.grpc.pb.h"
#include "proto/call_token.h"

using clock_type = std::chrono::steady_clock;

// One worker launch. Fields are guarded by the link's mutex, except
// reply_arrived, which the GetResp completion sets on the call queue's thread.
struct journal_link::session {
    // Given to the worker through its environment, expected on its calls and added to the calls
    // made to it.
    std::string token;
    journal_partition partition;
    journal_result_sink sink;
    std::unique_ptr<worker_process> process;
    // Null until NotifyPort has accepted a port; pause, resume and stop test it to learn whether
    // the worker can be reached.
    std::shared_ptr<LogFile::Stub> client;
    clock_type::time_point started;
    // Set when the port is reported and moved later by the length of each pause, so it means
    // nothing before port_reported.
    clock_type::time_point parse_deadline;
    clock_type::time_point pause_started;
    bool port_reported = false;
    bool stop_requested = false;
    bool paused = false;
    // Never goes back to false: a new launch gets a new session instead.
    bool over = false;
    std::deque<int> pending_controls;
    bool control_in_flight = false;
    // Shared with the GetResp completion, which may run after this session has been replaced and
    // released.
    std::shared_ptr<std::atomic<bool>> reply_arrived = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Turns an exception from a handler body into an INTERNAL status, so the worker gets an answer.
// Locks and counters held in the body are released by the unwinding before the status is made.
template <typename Body>
grpc::Status guarded(Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return {grpc::StatusCode::INTERNAL, e.what()};
    } catch (...) {
        return {grpc::StatusCode::INTERNAL, "unknown error"};
    }
}

grpc::Status refused() { return {grpc::StatusCode::UNAUTHENTICATED, "call token missing, wrong or stale"}; }

}  // namespace

// Only the name is decoded, so the bytes 0x41 0x00 become the single unit "A"; the other fields
// stay the text the worker sent, unparsed.
NTFS_USN ntfs_usn_of(const std::string& file_name, const std::string& parent_reference, const std::string& reference,
                     const std::string& time_stamp, const std::string& real_size, const std::string& sequence,
                     bool folder) {
    NTFS_USN usn;
    usn.FileName = base::read_utf16le(base::bytes_of(file_name));
    usn.TimeStamp = time_stamp;
    usn.MFTReference = reference;
    usn.MFTParentReference = parent_reference;
    usn.RealSize = real_size;
    usn.Reserved1 = sequence;
    if (folder) usn.Reserved2 = journal_folder_kind;
    return usn;
}

// The calls the worker makes to this program. Each handler checks the token against the current
// session under the link's mutex before it uses anything from the request.
class journal_link::service final : public LogFileClient::Service {
public:
    explicit service(journal_link& link) : link_(link) {}

    // Accepts one report per session. The flag is set before the port is checked, so a second
    // report fails even when the first one carried an unusable port.
    grpc::Status NotifyPort(grpc::ServerContext* context, const NotifyPortRequest* request,
                            NotifyPortResponse*) override {
        return guarded([&] {
            std::lock_guard lock(link_.mutex_);
            auto s = link_.current_;
            if (!s || context == nullptr || !proker::call_has_token(*context, s->token)) return refused();
            if (s->port_reported) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "port already reported");
            s->port_reported = true;
            int port = request->port();
            spdlog::debug("NotifyPort, service port = {}", port);
            // A session that was stopped or timed out before its report gets a polite answer but
            // no client, so no parse is asked for.
            if (s->over) return grpc::Status::OK;
            if (port < 1 || port > 65535) {
                link_.end_session_locked(*s, true);
                return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no usable port");
            }
            grpc::ChannelArguments args;
            // Keeps a proxy set in the user's environment from being used for this loopback
            // connection.
            args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
            auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                     grpc::InsecureChannelCredentials(), args);
            s->client = LogFile::NewStub(channel);
            // The parse time starts here, so the worker's start-up does not use any of it.
            s->parse_deadline = clock_type::now() + link_.options_.parse_limit;

            // Sent under the lock, so a stop taken after this sees the client
            // and its SetResp goes out after the GetResp.
            GetRespRequest get;
            get.set_path(s->partition.drive);
            get.set_sign(0);
            get.set_device(s->partition.device);
            get.set_offset(s->partition.offset);
            get.set_length(s->partition.length);
            LogFile::Stub* stub = s->client.get();
            link_.calls_->start<GetRespRequest, GetRespResponse>(
                [stub](grpc::ClientContext* c, const GetRespRequest& r, grpc::CompletionQueue* q) {
                    return stub->PrepareAsyncGetResp(c, r, q);
                },
                get, [token = s->token](grpc::ClientContext& c) { proker::add_call_token(c, token); },
                [replied = s->reply_arrived](const grpc::Status& status, const GetRespResponse&) {
                    spdlog::info("start scan logfile");
                    if (!status.ok()) spdlog::debug("GetResp: {}", status.error_message());
                    *replied = true;
                    notify_scan_sources();
                });
            return grpc::Status::OK;
        });
    }

    // Checks and counts the result under the lock, then converts and files it outside, so several
    // results can be filed at once and a slow sink does not hold up pause or stop.
    grpc::Status NotifyResult(grpc::ServerContext* context, const NotifyResultRequest* request,
                              NotifyResultResponse*) override {
        return guarded([&] {
            journal_result_sink sink;
            {
                std::lock_guard lock(link_.mutex_);
                auto s = link_.current_;
                // A result of an earlier worker carries its stale token and is dropped here.
                if (!s || context == nullptr || !proker::call_has_token(*context, s->token)) return refused();
                // Copied before the count goes up: if the copy throws, the count is still right.
                sink = s->sink;
                // Raised under the same lock as the token check, so logfile_worker_done cannot run
                // between accepting a result and counting it.
                ++link_.results_in_flight_;
            }
            // The journal stage is over only once every result taken in has been filed.
            struct in_flight_end {
                journal_link& link;
                // Runs on every way out, also when the sink throws; a count left too high would
                // keep the journal stage from ever ending.
                ~in_flight_end() {
                    --link.results_in_flight_;
                    notify_scan_sources();
                }
            } counted{link_};
            NTFS_USN usn =
                ntfs_usn_of(request->filename(), request->mftparentreference(), request->mftreference(),
                            request->timestamp(), request->realsize(), request->mftsequence(), request->folder());
            spdlog::debug("NotifyResult: {},", base::utf16_to_utf8(usn.FileName));
            spdlog::debug("NotifyResult: {}, {}, {}, {}", usn.MFTParentReference, usn.MFTReference, usn.TimeStamp,
                          usn.RealSize);
            // Five empty texts say nothing found; never file them as a file.
            if (usn.FileName.empty() && usn.MFTParentReference.empty() && usn.MFTReference.empty() &&
                usn.TimeStamp.empty() && usn.RealSize.empty()) {
                return grpc::Status::OK;
            }
            if (sink) sink(std::move(usn));
            return grpc::Status::OK;
        });
    }

private:
    journal_link& link_;
};

journal_link::journal_link(journal_link_options options, worker_launcher launcher)
    : calls_(std::make_unique<unary_call_queue>()),
      options_(std::move(options)),
      launcher_(std::move(launcher)),
      service_(std::make_unique<service>(*this)) {}

// The server is taken out under the lock but shut down without it, because handlers still running
// need the mutex to finish. Setting closing_ keeps a late SetResp completion from starting the
// next control.
journal_link::~journal_link() {
    std::unique_ptr<grpc::Server> server;
    {
        std::lock_guard lock(mutex_);
        server = std::move(server_);
        closing_ = true;
        if (current_) end_session_locked(*current_, true);
    }
    if (server) server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    // Completions use the members: let the last of them run while those live.
    calls_.reset();
}

// Marks the session over and wakes the scan. The session stays current, so its token is still
// accepted and results sent just before the end are still filed.
void journal_link::end_session_locked(session& s, bool kill) {
    s.over = true;
    if (kill && s.process) s.process->terminate();
    notify_scan_sources();
}

int journal_link::parse_port() {
    std::lock_guard lock(mutex_);
    spdlog::debug("parse_port client");
    if (port_ == 0) spdlog::debug("get_listen_addr failed");
    return port_;
}

bool journal_link::start_logfile_sync(const journal_partition& partition, journal_result_sink sink) {
    std::lock_guard lock(mutex_);
    // The server is built once and serves every later sync. A failed attempt is not repeated:
    // port_ stays 0 and each later sync returns false.
    if (!server_tried_) {
        server_tried_ = true;
        grpc::ServerBuilder builder;
        // Port 0 lets the system choose a free port, which is written to port_ when the server
        // starts.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        builder.RegisterService(service_.get());
        server_ = builder.BuildAndStart();
        if (!server_) port_ = 0;
        spdlog::debug("IPv4 Port: {}", port_);
    }
    // Only one worker runs: the earlier one goes first, with its session.
    if (current_) {
        end_session_locked(*current_, true);
        current_.reset();
    }
    if (port_ == 0) return false;

    auto s = std::make_shared<session>();
    s->token = proker::make_call_token();
    s->partition = partition;
    s->sink = std::move(sink);
    // The limit for reporting the port counts from here, so it includes the launch itself.
    s->started = clock_type::now();
    // Current before the launch: the new worker may report at once.
    current_ = s;
    if (launcher_) {
        std::vector<std::string> environment{std::string(proker::token_environment_name) + "=" + s->token};
        // A disk the user may not open reaches the worker as an inherited
        // descriptor, kept here only until the worker started.
        const os::disk_handover handover = os::disk_handover_for(partition.device);
        std::string disk = os::disk_handover_environment({handover});
        if (!disk.empty()) environment.push_back(std::move(disk));
        // Launched with the mutex held: a worker that reports at once waits in NotifyPort until
        // its process has been stored here.
        s->process = launcher_(options_.worker_program, {std::to_string(port_)}, environment);
    }
    // Reached when no launcher is set or the launch failed. Marking the session over makes
    // logfile_worker_done true at once.
    if (!s->process) {
        spdlog::debug("logfile worker failed");
        s->over = true;
        return false;
    }
    spdlog::debug("logfile worker start");
    return true;
}

// Queues a control and sends it only when none is on its way. With pause, resume and stop in quick
// succession, 0 goes out while 1 and 2 wait their turn.
void journal_link::send_set_resp_locked(const std::shared_ptr<session>& s, int status) {
    s->pending_controls.push_back(status);
    if (!s->control_in_flight) send_next_control_locked(s);
}

void journal_link::send_next_control_locked(const std::shared_ptr<session>& s) {
    // Clearing the flag here lets the next queued control start the chain again.
    if (closing_ || s->pending_controls.empty() || !s->client) {
        s->control_in_flight = false;
        return;
    }
    SetRespRequest request;
    request.set_status(s->pending_controls.front());
    s->pending_controls.pop_front();
    s->control_in_flight = true;
    LogFile::Stub* stub = s->client.get();
    // Completions come only through the queue's thread, never inside start.
    calls_->start<SetRespRequest, SetRespResponse>(
        [stub](grpc::ClientContext* c, const SetRespRequest& r, grpc::CompletionQueue* q) {
            return stub->PrepareAsyncSetResp(c, r, q);
        },
        request, [token = s->token](grpc::ClientContext& c) { proker::add_call_token(c, token); },
        [this, s](const grpc::Status& result, const SetRespResponse& response) {
            if (result.ok()) spdlog::debug("SetRespResponse: {}", response.status());
            std::lock_guard lock(mutex_);
            send_next_control_locked(s);
        });
}

void journal_link::pause() {
    std::lock_guard lock(mutex_);
    auto s = current_;
    if (!s || s->over || !s->client) return;
    // A second pause keeps the first start time, so the whole paused stretch is given back, but
    // the control is sent again.
    if (!s->paused) {
        s->paused = true;
        s->pause_started = clock_type::now();
    }
    send_set_resp_locked(s, 0);
}

void journal_link::resume() {
    std::lock_guard lock(mutex_);
    auto s = current_;
    if (!s || s->over || !s->client) return;
    if (s->paused) {
        // Gives the paused time back: with a deadline at minute 30, a pause at minute 10 and a
        // resume at minute 15, the deadline becomes minute 35.
        s->parse_deadline += clock_type::now() - s->pause_started;
        s->paused = false;
    }
    send_set_resp_locked(s, 1);
}

void journal_link::stop() {
    std::lock_guard lock(mutex_);
    auto s = current_;
    if (!s || s->over) return;
    s->stop_requested = true;
    // Ends the pause in the bookkeeping as well, so the deadline runs again and a worker that
    // ignores the stop is still killed in the end.
    if (s->paused) {
        s->parse_deadline += clock_type::now() - s->pause_started;
        s->paused = false;
    }
    if (s->client) {
        // The session is not over yet: that waits for the answer to GetResp, the worker's exit or
        // the deadline.
        send_set_resp_locked(s, 2);
    } else {
        // Not reported yet: nothing could carry the stop, so the parse must never start.
        end_session_locked(*s, true);
    }
}

bool journal_link::logfile_worker_done() {
    std::lock_guard lock(mutex_);
    return session_over_locked() && results_in_flight_.load() == 0;
}

// Tests the current session and ends it when a condition is met, so a poll can change state and
// kill the worker. No session at all counts as over.
bool journal_link::session_over_locked() {
    auto s = current_;
    if (!s || s->over) return true;
    // Nothing is killed here: either the parse was answered or no process is running.
    if (*s->reply_arrived || !s->process || !s->process->running()) {
        end_session_locked(*s, false);
        return true;
    }
    auto now = clock_type::now();
    if (!s->port_reported && now - s->started > options_.port_report_limit) {
        spdlog::debug("logfile worker never reported its port");
        end_session_locked(*s, true);
        return true;
    }
    // While paused the deadline may pass without effect; resume moves it before this test counts
    // again.
    if (s->port_reported && !s->paused && now > s->parse_deadline) {
        spdlog::debug("logfile worker overran its time");
        end_session_locked(*s, true);
        return true;
    }
    return false;
}

namespace {

std::mutex launcher_mutex;
worker_launcher program_launcher;  // guarded by launcher_mutex

}  // namespace

// Takes effect from the next launch, also for a link that already exists, because the link looks
// the launcher up each time.
void set_journal_worker_launcher(worker_launcher launcher) {
    std::lock_guard lock(launcher_mutex);
    program_launcher = std::move(launcher);
}

journal_link& program_journal_link() {
    // Never destroyed: RPC threads may use it until the process ends.
    static journal_link* link =
        new journal_link(journal_link_options{os::program_folder() + "/drovik"},
                         [](const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) -> std::unique_ptr<worker_process> {
                             worker_launcher launcher;
                             {
                                 std::lock_guard lock(launcher_mutex);
                                 // Copied so that the launch runs without launcher_mutex; with no
                                 // launcher set the result is null and the sync reports failure.
                                 launcher = program_launcher;
                             }
                             return launcher ? launcher(program, arguments, environment) : nullptr;
                         });
    return *link;
}

bool start_logfile_sync(const journal_partition& partition, journal_result_sink sink) {
    return program_journal_link().start_logfile_sync(partition, std::move(sink));
}
void pause_logfile_worker() { program_journal_link().pause(); }
void resume_logfile_worker() { program_journal_link().resume(); }
void stop_logfile_worker() { program_journal_link().stop(); }
bool logfile_worker_done() { return program_journal_link().logfile_worker_done(); }
