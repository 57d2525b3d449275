#pragma once
// Asynchronous unary gRPC calls completed on one thread of our own. The
// link uses this rather than gRPC's callback API, whose shared completion
// threads do not survive channels coming and going (one per worker).
#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class unary_call_queue {
public:
    unary_call_queue();
    // Cancels the calls still out and waits for their completions.
    ~unary_call_queue();
    unary_call_queue(const unary_call_queue&) = delete;
    unary_call_queue& operator=(const unary_call_queue&) = delete;

    // Starts a call: prepare is the stub's PrepareAsync method bound to its
    // stub; done runs on the queue's thread with the status and response.
    // The call carries the metadata that decorate adds to its context.
    template <typename Request, typename Response, typename Prepare>
    void start(Prepare prepare, const Request& request, const std::function<void(grpc::ClientContext&)>& decorate,
               std::function<void(const grpc::Status&, const Response&)> done) {
        auto* call = new typed_call<Response>;
        call->done = std::move(done);
        decorate(call->context);
        {
            std::lock_guard lock(mutex_);
            live_.insert(call);
        }
        call->reader = prepare(&call->context, request, &queue_);
        call->reader->StartCall();
        call->reader->Finish(&call->response, &call->status, call);
    }

private:
    struct call_base {
        virtual ~call_base() = default;
        virtual void finish() = 0;
        grpc::ClientContext context;
        grpc::Status status;
    };
    template <typename Response>
    struct typed_call final : call_base {
        Response response;
        std::unique_ptr<grpc::ClientAsyncResponseReader<Response>> reader;
        std::function<void(const grpc::Status&, const Response&)> done;
        void finish() override {
            if (done) done(status, response);
        }
    };

    void run();

    grpc::CompletionQueue queue_;
    std::mutex mutex_;           // guards live_
    std::set<call_base*> live_;  // calls started and not yet completed
    std::thread thread_;
};
