/*
 * Sets up what a worker test runs against: temporary folders, a runnable copy of the program,
 * encoders for script and wire text, and a loopback gRPC server that plays the main program. The
 * server's handlers run on gRPC threads and share the reported port and the received results with
 * the test thread under one mutex. A reported port wakes the waiting test, while results are
 * polled or copied out.
 */
#include "tests/worker/worker_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "proto/call_token.h"

namespace fs = std::filesystem;

temp_folder::temp_folder() {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "drovik-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder() {
    // With an error_code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string temp_folder::write(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

worker_folder::worker_folder(bool with_library)
    : worker_folder(std::string(with_library ? FIXTURE_LIBRARY_PATH : "")) {}

worker_folder::worker_folder(const std::string& library) {
    fs::copy_file(DROVIK_PATH, program());
    // The copy must be executable by the test's user, whatever mode the source had.
    fs::permissions(program(), fs::perms::owner_all);
    if (!library.empty()) fs::copy_file(library, folder_.path() + "/libzentrel.so");
}

std::string hex_units(std::u16string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (char16_t u : text) {
        // Shifts 12, 8, 4 and 0 put the highest digit first: U+6587 becomes "6587".
        for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(digits[(u >> shift) & 15]);
    }
    return hex.empty() ? "~" : hex;
}

std::string le_bytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

fake_main_program::fake_main_program(std::string token) : token_(std::move(token)) {
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free one, which gRPC stores in port_ once the server has
    // started.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
    if (!server_) throw std::runtime_error("fake main program could not listen");
}

// A deadline of now cancels calls still open. Shutting down here, before members are destroyed,
// keeps handlers off a mutex and results that no longer exist.
fake_main_program::~fake_main_program() { server_->Shutdown(std::chrono::system_clock::now()); }

grpc::Status fake_main_program::NotifyPort(grpc::ServerContext* context, const NotifyPortRequest* request,
                                           NotifyPortResponse*) {
    if (!proker::call_has_token(*context, token_)) return {grpc::StatusCode::UNAUTHENTICATED, "token"};
    {
        std::lock_guard lock(mutex_);
        worker_port_ = request->port();
    }
    changed_.notify_all();
    return grpc::Status::OK;
}

grpc::Status fake_main_program::NotifyResult(grpc::ServerContext* context, const NotifyResultRequest* request,
                                             NotifyResultResponse*) {
    if (!proker::call_has_token(*context, token_)) return {grpc::StatusCode::UNAUTHENTICATED, "token"};
    std::lock_guard lock(mutex_);
    results_.push_back(*request);
    return grpc::Status::OK;
}

std::optional<int> fake_main_program::wait_for_worker_port(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers a port reported before the wait began and spurious wakeups; on timeout
    // the returned optional is empty.
    changed_.wait_for(lock, timeout, [this] { return worker_port_.has_value(); });
    return worker_port_;
}

std::vector<NotifyResultRequest> fake_main_program::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::size_t fake_main_program::result_count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

std::unique_ptr<LogFile::Stub> logfile_stub(int port) {
    grpc::ChannelArguments args;
    // Keeps a proxy set in the environment from taking over the loopback calls.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    return LogFile::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
}

std::unique_ptr<grpc::ClientContext> context_with(const std::string& token, std::chrono::seconds deadline) {
    auto context = std::make_unique<grpc::ClientContext>();
    if (!token.empty()) proker::add_call_token(*context, token);
    context->set_deadline(std::chrono::system_clock::now() + deadline);
    return context;
}
