/*
 * Answers the main program's LogFile calls and runs one parse at a time through the parser
 * library's function pointers. Each handler runs its work inside guarded, which checks the token
 * first. GetResp claims the parse and stays in run_parse while the library hands names to the
 * forwarder through a callback; the forwarder is drained before the reply. SetResp can arrive
 * meanwhile on another thread and steers the parse through the library and the shared stored
 * status.
 */
#include "worker/logfile_service.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

#include "proto/call_token.h"
#include "worker/worker_crash.h"

namespace {

// Every handler answers an error status instead of letting anything escape.
template <typename Body>
grpc::Status guarded(grpc::ServerContext* context, const std::string& token, Body&& body) {
    // The token check sits inside the try as well, so an exception from it also becomes a status.
    try {
        if (context == nullptr || !proker::call_has_token(*context, token)) {
            return {grpc::StatusCode::UNAUTHENTICATED, "call token missing or wrong"};
        }
        return body();
    } catch (const std::exception& e) {
        return {grpc::StatusCode::INTERNAL, e.what()};
    } catch (...) {
        return {grpc::StatusCode::INTERNAL, "unknown error"};
    }
}

// The parser library's result callback; context is the forwarder.
void on_parse_result(const char16_t* file_name, const char* parent_reference, const char* reference,
                     const char* time_stamp, const char* real_size, void* context) {
    try {
        // The cast is valid only because run_parse passes the forwarder's address as context; both
        // must change together.
        static_cast<result_forwarder*>(context)->send_result(file_name, parent_reference, reference, time_stamp,
                                                             real_size);
    } catch (...) {
        // Nothing may unwind into the C library; the name is lost, the parse goes on.
        spdlog::debug("NotifyResult could not be sent");
    }
}

// Counterpart for libraries that offer get_resp_ex; it differs only in handing the details on.
void on_parse_result_ex(const char16_t* file_name, const char* parent_reference, const char* reference,
                        const char* time_stamp, const char* real_size, const parse_result_details* details,
                        void* context) {
    try {
        static_cast<result_forwarder*>(context)->send_result(file_name, parent_reference, reference, time_stamp,
                                                             real_size, details);
    } catch (...) {
        spdlog::debug("NotifyResult could not be sent");
    }
}

}  // namespace

logfile_service::logfile_service(parser_library library, result_forwarder& forwarder, std::string token,
                                 std::function<void()> on_parse_done)
    : library_(library), forwarder_(forwarder), token_(std::move(token)), on_parse_done_(std::move(on_parse_done)) {}

grpc::Status logfile_service::Ping(grpc::ServerContext* context, const PingRequest*, PingResponse* response) {
    return guarded(context, token_, [&] {
        spdlog::debug("Ping");
        response->set_message("success");
        return grpc::Status::OK;
    });
}

grpc::Status logfile_service::GetPort(grpc::ServerContext* context, const GetPortRequest*, GetPortResponse* response) {
    return guarded(context, token_, [&] {
        response->set_port(listening_port_.load());
        return grpc::Status::OK;
    });
}

grpc::Status logfile_service::GetResp(grpc::ServerContext* context, const GetRespRequest* request, GetRespResponse*) {
    return guarded(context, token_, [&] {
        if (library_.get_resp == nullptr) {
            return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "parser library missing");
        }
        // exchange tests and sets in one step, so of two calls arriving together exactly one sees
        // false and goes on.
        if (parse_claimed_.exchange(true)) {
            return grpc::Status(grpc::StatusCode::ABORTED, "a parse already runs or has ended");
        }
        grpc::Status status = grpc::Status::OK;
        try {
            status = run_parse(*request);
        } catch (...) {
            // Gives the claim back so that a later GetResp can try again, then lets guarded turn
            // the exception into INTERNAL.
            parse_claimed_ = false;
            throw;
        }
        // After success the claim is kept, so further calls get ABORTED. The callback runs before
        // this reply is sent and so must not end the process on the spot.
        if (status.ok()) {
            if (on_parse_done_) on_parse_done_();
        } else {
            parse_claimed_ = false;
        }
        return status;
    });
}

grpc::Status logfile_service::run_parse(const GetRespRequest& request) {
    const std::string& device = request.device();
    // The library takes a C string: an embedded NUL would name another file.
    if (device.find('\0') != std::string::npos) {
        return {grpc::StatusCode::INVALID_ARGUMENT, "device path holds a NUL byte"};
    }
    spdlog::debug("lfparse start {}", request.path());
    // A stop that came before the parse began would be cleared by the
    // library's start; honour it here instead.
    if (stored_status_.load() == 2) {
        // OK makes GetResp treat the skipped parse as a finished one: the claim stays and
        // on_parse_done_ runs.
        spdlog::info("lfparse done!");
        return grpc::Status::OK;
    }
    // Blocks for the whole parse. The extended entry is preferred when the library has it, and
    // each entry must be paired with its own callback type.
    int result = library_.get_resp_ex ? library_.get_resp_ex(device.c_str(), request.offset(), request.length(), 0,
                                                             &forwarder_, on_parse_result_ex)
                                      : library_.get_resp(device.c_str(), request.offset(), request.length(), 0,
                                                          &forwarder_, on_parse_result);
    // The reply tells the main program that every name has arrived.
    forwarder_.drain();
    // Only -1 counts as failure. Draining has already happened, so names found before the failure
    // were still handed over.
    if (result == -1) {
        spdlog::info("lfparse exception!");
        report_failed_parse();
        return {grpc::StatusCode::INTERNAL, "journal parse failed"};
    }
    spdlog::info("lfparse done!");
    return grpc::Status::OK;
}

grpc::Status logfile_service::SetResp(grpc::ServerContext* context, const SetRespRequest* request,
                                      SetRespResponse* response) {
    return guarded(context, token_, [&] {
        // Returns before storing anything, so GetState doesn't show a status that no library
        // received.
        if (library_.set_resp == nullptr) {
            response->set_status(0);
            return grpc::Status::OK;
        }
        int status = request->status();
        // Stored before the library is told, so that run_parse sees a stop sent ahead of the
        // parse.
        stored_status_ = status;
        // Other values are kept for GetState only: 9 is stored and answered, but the library never
        // gets it.
        if (status >= 0 && status <= 2) library_.set_resp(status);
        // Reads the stored value again, so with two calls at once the answer may be the other
        // call's status.
        response->set_status(stored_status_.load());
        return grpc::Status::OK;
    });
}

grpc::Status logfile_service::GetState(grpc::ServerContext* context, const GetStateRequest*,
                                       GetStateResponse* response) {
    return guarded(context, token_, [&] {
        // This is the last status set through SetResp, not the progress or outcome of a parse.
        response->set_status(stored_status_.load());
        return grpc::Status::OK;
    });
}
