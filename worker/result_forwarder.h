#pragma once
// The worker's client of the main program's LogFileClient service: the one
// NotifyPort at start-up and one NotifyResult per found name, sent
// asynchronously with a bounded number in flight so the parse can run ahead
// of the network without losing or piling up names.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "journal/core/zentrel.h"
#include "proker.grpc.pb.h"

class result_forwarder {
public:
    result_forwarder(int main_port, std::string token);
    result_forwarder(const result_forwarder&) = delete;
    result_forwarder& operator=(const result_forwarder&) = delete;

    // Reports the worker's listening port; the reply is only logged.
    void notify_port(int listening_port);

    // Sends one found name. Null texts travel as empty fields; a result
    // with all five texts empty carries nothing and is not sent. Blocks
    // while the in-flight limit is reached.
    // details, when the parser gave them, add the sequence number and the
    // folder flag.
    void send_result(const char16_t* file_name, const char* parent_reference, const char* reference,
                     const char* time_stamp, const char* real_size, const parse_result_details* details = nullptr);

    // Waits until every call sent so far has completed (each has a deadline).
    void drain();

    // Calls sent and completed, for the logs and the tests.
    std::size_t sent_count() const;

private:
    void begin_call();
    void end_call();

    std::string token_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<LogFileClient::Stub> stub_;

    mutable std::mutex mutex_;  // guards in_flight_ and sent_
    std::condition_variable changed_;
    std::size_t in_flight_ = 0;
    std::size_t sent_ = 0;
};

// The UTF-16LE bytes of a NUL-terminated UTF-16 text, two per unit.
std::string utf16le_bytes(const char16_t* text);
