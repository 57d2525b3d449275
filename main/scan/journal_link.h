#pragma once
// The main program's half of the journal worker link: the LogFileClient
// server the worker reports to, the start and replacement of the worker,
// the LogFile client through which a parse is asked for, paused, resumed
// and stopped, and the test that tells the scan whether the journal stage
// is over. Each worker launch is a session with its own call token, bound
// to its own partition and result sink; calls of an earlier worker are
// refused.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/worker_process.h"

namespace grpc {
class Server;
}
class unary_call_queue;

// One journal result as the worker sent it.
struct NTFS_USN {
    std::u16string FileName;
    std::string TimeStamp;
    std::string Reserved1;  // sequence number of MFTReference, decimal; empty when not sent
    std::string MFTReference;
    std::string MFTParentReference;
    std::string RealSize;
    std::string Reserved2;  // journal_folder_kind when the journal names a folder
};

// Reserved2 of a folder.
inline constexpr const char* journal_folder_kind = "folder";

// Receives the results of one sync, on RPC threads, several at once.
using journal_result_sink = std::function<void(NTFS_USN)>;

// The partition whose journal is read.
struct journal_partition {
    std::string drive;    // letter form such as "C:", for the logs
    std::string device;   // device or image file holding the partition
    uint64_t offset = 0;  // byte offset of the partition in device
    uint64_t length = 0;  // byte length of the partition; 0 up to the end
};

struct journal_link_options {
    std::string worker_program;  // absolute path of drovik
    // A worker that has not reported its port by then is killed.
    std::chrono::milliseconds port_report_limit{std::chrono::seconds(20)};
    // Parse time, pauses not counted, after which the worker is killed.
    std::chrono::milliseconds parse_limit{std::chrono::minutes(30)};
};

// The NotifyResult fields as an NTFS_USN: FileName read as UTF-16LE units,
// a last odd byte ignored; the sequence number and the folder flag go to
// Reserved1 and Reserved2.
NTFS_USN ntfs_usn_of(const std::string& file_name, const std::string& parent_reference, const std::string& reference,
                     const std::string& time_stamp, const std::string& real_size, const std::string& sequence = {},
                     bool folder = false);

class journal_link {
public:
    journal_link(journal_link_options options, worker_launcher launcher);
    ~journal_link();
    journal_link(const journal_link&) = delete;
    journal_link& operator=(const journal_link&) = delete;

    // Starts the journal sync of one partition: the server on first use, a
    // new worker in place of any earlier one. False when no worker could be
    // started; the journal stage is then over at once.
    bool start_logfile_sync(const journal_partition& partition, journal_result_sink sink);

    // The server's port; 0 before the first sync or when it could not listen.
    int parse_port();

    // Pause and resume reach a worker that is parsing; stop also reaches a
    // worker that has not reported yet: it is killed and its parse never runs.
    void pause();
    void resume();
    void stop();

    // True when the journal stage is over: the parse was answered, the
    // worker ended, or it overran its time limits (it is then killed), and
    // no result is still being filed. Each of these but the worker's death
    // and the time limits is announced through notify_scan_sources.
    bool logfile_worker_done();

    struct session;
    class service;

private:
    // Controls go out one at a time, each after the last was answered, so
    // the worker sees pause, resume and stop in the user's order.
    void send_set_resp_locked(const std::shared_ptr<session>& s, int status);
    void send_next_control_locked(const std::shared_ptr<session>& s);
    void end_session_locked(session& s, bool kill);
    bool session_over_locked();

    // First, so it goes last: calls may complete until the very end.
    std::unique_ptr<unary_call_queue> calls_;
    journal_link_options options_;
    worker_launcher launcher_;
    std::unique_ptr<service> service_;

    std::mutex mutex_;  // guards everything below; scan, UI and RPC threads
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
    bool server_tried_ = false;
    bool closing_ = false;  // set by the destructor: no new calls
    std::shared_ptr<session> current_;
    // NotifyResult calls between their token check and the end of their sink.
    std::atomic<int> results_in_flight_{0};
};

// The program's one link, with drovik from the program folder and the
// launcher set by start-up.
void set_journal_worker_launcher(worker_launcher launcher);
journal_link& program_journal_link();

// The scan's calls, on the program's link.
bool start_logfile_sync(const journal_partition& partition, journal_result_sink sink);
void pause_logfile_worker();
void resume_logfile_worker();
void stop_logfile_worker();
bool logfile_worker_done();
