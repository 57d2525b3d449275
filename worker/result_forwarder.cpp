/*
 * Sends the worker's messages to the main program as asynchronous gRPC calls. Each send fills a
 * shared call state, takes a slot in begin_call and starts the call; the completion callback gives
 * the slot back through end_call, which wakes blocked senders and a waiting drain. One mutex and
 * one condition variable serve both waits. The callbacks capture this, so the forwarder must
 * outlive its calls.
 */
#include "worker/result_forwarder.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

#include "proto/call_token.h"

namespace {

constexpr std::size_t max_in_flight = 64;
// A call the main program does not answer in this time is given up, so a
// drain cannot hang the worker.
constexpr auto call_deadline = std::chrono::seconds(30);

std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// One asynchronous call's state, alive until its completion has run.
template <typename Request, typename Response>
struct pending_call {
    grpc::ClientContext context;
    Request request;
    Response response;
};

}  // namespace

// The low byte goes first whatever the host's byte order: the unit 0x00E9 gives E9 00. A surrogate
// pair becomes four bytes.
std::string utf16le_bytes(const char16_t* text) {
    std::string bytes;
    if (text == nullptr) return bytes;
    for (const char16_t* p = text; *p != 0; ++p) {
        bytes.push_back(static_cast<char>(*p & 0xff));
        bytes.push_back(static_cast<char>(*p >> 8));
    }
    return bytes;
}

result_forwarder::result_forwarder(int main_port, std::string token) : token_(std::move(token)) {
    grpc::ChannelArguments args;
    // The peer is on loopback; a proxy from the environment must not be used.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    channel_ = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(static_cast<uint16_t>(main_port)),
                                         grpc::InsecureChannelCredentials(), args);
    stub_ = LogFileClient::NewStub(channel_);
}

void result_forwarder::begin_call() {
    std::unique_lock lock(mutex_);
    // With 64 calls running, the 65th waits here until one of them completes.
    changed_.wait(lock, [this] { return in_flight_ < max_in_flight; });
    ++in_flight_;
}

void result_forwarder::end_call() {
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
        // Counts failed and timed-out calls as well, since the callbacks call end_call whatever
        // the status.
        ++sent_;
    }
    // Senders and drain wait on the same variable for different conditions. Waking a single waiter
    // could pick a drain that must go on waiting and leave a sender asleep beside a free slot.
    changed_.notify_all();
}

void result_forwarder::notify_port(int listening_port) {
    // gRPC gets raw pointers to the context, request and response; the copy of this shared pointer
    // in the callback keeps all three alive until the call has completed.
    auto call = std::make_shared<pending_call<NotifyPortRequest, NotifyPortResponse>>();
    proker::add_call_token(call->context, token_);
    call->context.set_deadline(std::chrono::system_clock::now() + call_deadline);
    call->request.set_port(listening_port);
    begin_call();
    stub_->async()->NotifyPort(&call->context, &call->request, &call->response, [this, call](grpc::Status status) {
        spdlog::debug("NotifyPortResponse {}", status.ok() ? "" : status.error_message());
        end_call();
    });
}

void result_forwarder::send_result(const char16_t* file_name, const char* parent_reference, const char* reference,
                                   const char* time_stamp, const char* real_size, const parse_result_details* details) {
    auto call = std::make_shared<pending_call<NotifyResultRequest, NotifyResultResponse>>();
    auto& request = call->request;
    request.set_filename(utf16le_bytes(file_name));
    request.set_mftparentreference(text_or_empty(parent_reference));
    request.set_mftreference(text_or_empty(reference));
    request.set_timestamp(text_or_empty(time_stamp));
    request.set_realsize(text_or_empty(real_size));
    if (details) {
        request.set_mftsequence(std::to_string(details->MFTSequence));
        request.set_folder(details->Folder != 0);
    }
    // Returns before begin_call, so no slot is held. The details are not looked at: a sequence
    // number alone does not get a result sent.
    if (request.filename().empty() && request.mftparentreference().empty() && request.mftreference().empty() &&
        request.timestamp().empty() && request.realsize().empty()) {
        return;
    }
    proker::add_call_token(call->context, token_);
    // The deadline is a fixed point in time, so any wait in begin_call uses up part of the 30
    // seconds.
    call->context.set_deadline(std::chrono::system_clock::now() + call_deadline);
    begin_call();
    stub_->async()->NotifyResult(&call->context, &call->request, &call->response, [this, call](grpc::Status status) {
        if (!status.ok()) spdlog::debug("NotifyResult failed: {}", status.error_message());
        end_call();
    });
}

void result_forwarder::drain() {
    std::unique_lock lock(mutex_);
    // Calls begun during this wait prolong it, so sending should have ended before drain is
    // called.
    changed_.wait(lock, [this] { return in_flight_ == 0; });
}

std::size_t result_forwarder::sent_count() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
