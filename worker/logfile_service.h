#pragma once
// The worker's LogFile service: runs one journal parse per GetResp on the
// calling RPC thread, forwards each found name, and takes pause, resume and
// stop through SetResp while the parse runs.
#include <atomic>
#include <functional>
#include <string>

#include "proker.grpc.pb.h"
#include "worker/parser_library.h"
#include "worker/result_forwarder.h"

class logfile_service final : public LogFile::Service {
public:
    // on_parse_done runs after a parse that did not fail, once its reply is
    // decided (the worker ends itself from there).
    logfile_service(parser_library library, result_forwarder& forwarder, std::string token,
                    std::function<void()> on_parse_done);

    void set_listening_port(int port) { listening_port_ = port; }

    grpc::Status Ping(grpc::ServerContext* context, const PingRequest* request, PingResponse* response) override;
    grpc::Status GetPort(grpc::ServerContext* context, const GetPortRequest* request,
                         GetPortResponse* response) override;
    grpc::Status GetResp(grpc::ServerContext* context, const GetRespRequest* request,
                         GetRespResponse* response) override;
    grpc::Status SetResp(grpc::ServerContext* context, const SetRespRequest* request,
                         SetRespResponse* response) override;
    grpc::Status GetState(grpc::ServerContext* context, const GetStateRequest* request,
                          GetStateResponse* response) override;

private:
    grpc::Status run_parse(const GetRespRequest& request);

    const parser_library library_;
    result_forwarder& forwarder_;
    const std::string token_;
    std::function<void()> on_parse_done_;
    std::atomic<int> listening_port_{0};
    std::atomic<int> stored_status_{0};
    // Set while a parse runs, and for good once one ended in order (the
    // worker is then about to end); a GetResp meanwhile is refused.
    std::atomic<bool> parse_claimed_{false};
};
