#include "worker/worker_startup.h"

#include <unistd.h>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/process_info.h"
#include "proto/call_token.h"
#include "worker/lifeline_watch.h"
#include "worker/logfile_service.h"
#include "worker/parser_library.h"
#include "worker/port_argument.h"
#include "worker/result_forwarder.h"
#include "worker/worker_crash.h"
#include "worker/worker_logger.h"

namespace {

// Ends the process three seconds after an orderly parse, whatever else runs.
void exit_after_delay() {
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        spdlog::default_logger()->flush();
        _exit(0);
    }).detach();
}

// Takes the token out of the environment so nothing started later sees it.
std::string take_token() {
    const char* value = std::getenv(proker::token_environment_name);
    std::string token = value != nullptr ? value : "";
    unsetenv(proker::token_environment_name);
    return token;
}

int serve(int main_port, const parser_library& library, const std::string& token) {
    init_debug_logger();
    // Process-wide and never destroyed: handler threads may still use them
    // when exit_after_delay ends the process.
    static result_forwarder forwarder(main_port, token);
    static logfile_service service(library, forwarder, token, exit_after_delay);

    int listening_port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &listening_port);
    builder.RegisterService(&service);
    static std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server) listening_port = 0;
    spdlog::debug("IPv4 Port: {}", listening_port);
    service.set_listening_port(listening_port);
    forwarder.notify_port(listening_port);
    if (!server) {
        // Nothing to serve; wait for the main program to end us.
        for (;;) pause();
    }
    server->Wait();
    return 0;
}

}  // namespace

int run_worker(int argc, char** argv) {
    init_debug_logger();
    prepare_worker_crash_upload();
    if (argc != 2) return exit_wrong_argument_count;
    watch_lifeline();
    parser_library library = load_parser_library(os::program_folder());
    try {
        int main_port = 0;
        if (int code = parse_port_argument(argv[1], main_port); code != 0) return code;
        std::string token = take_token();
        if (!proker::token_well_formed(token)) return exit_bad_number;
        return serve(main_port, library, token);
    } catch (const std::exception& e) {
        spdlog::debug("worker start failed: {}", e.what());
        return exit_bad_number;
    } catch (...) {
        return exit_bad_number;
    }
}
