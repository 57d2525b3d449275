#pragma once
// Pieces the worker and journal link tests share: a folder with a copy of
// drovik (and optionally the test parser library as libzentrel.so), script
// files for that library, a stand-in for the main program's LogFileClient
// server, and token-carrying client contexts.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proker.grpc.pb.h"

// A temporary folder removed with the object.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }
    // Writes text to a file in the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// drovik copied into a folder of its own, beside the test parser library
// when with_library is set.
class worker_folder {
public:
    explicit worker_folder(bool with_library);
    // With the given parser library as libzentrel.so.
    explicit worker_folder(const std::string& library);
    std::string program() const { return folder_.path() + "/drovik"; }
    const temp_folder& folder() const { return folder_; }

private:
    temp_folder folder_;
};

// The 4-hex-digit units the test parser library's scripts take.
std::string hex_units(std::u16string_view text);
// UTF-16LE bytes of a text, as FileName carries it.
std::string le_bytes(std::u16string_view text);

// Room for a loaded machine: waits end as soon as their condition holds.
constexpr std::chrono::seconds wait_limit{60};

// Waits until pred holds or timeout passes; true when it held.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = wait_limit) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The main program's side as the worker sees it: records NotifyPort and
// NotifyResult calls that carry the token, refuses the others.
class fake_main_program final : public LogFileClient::Service {
public:
    explicit fake_main_program(std::string token);
    ~fake_main_program() override;
    int port() const { return port_; }

    grpc::Status NotifyPort(grpc::ServerContext* context, const NotifyPortRequest* request,
                            NotifyPortResponse* response) override;
    grpc::Status NotifyResult(grpc::ServerContext* context, const NotifyResultRequest* request,
                              NotifyResultResponse* response) override;

    std::optional<int> wait_for_worker_port(std::chrono::milliseconds timeout = wait_limit);
    std::vector<NotifyResultRequest> results() const;
    std::size_t result_count() const;

private:
    std::string token_;
    int port_ = 0;
    std::unique_ptr<grpc::Server> server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<int> worker_port_;
    std::vector<NotifyResultRequest> results_;
};

// A LogFile client of the worker at port.
std::unique_ptr<LogFile::Stub> logfile_stub(int port);
// A client context carrying token (none when empty), with a deadline.
std::unique_ptr<grpc::ClientContext> context_with(const std::string& token, std::chrono::seconds deadline = wait_limit);
