// drovik itself files the custom crash report of a failed parse: its
// reporter is installed before main, the report reaches a TLS server on
// loopback, and the worker stays up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/child_process.h"
#include "proto/call_token.h"
#include "tests/crash/tls_test_server.h"
#include "tests/worker/worker_harness.h"

namespace {

namespace fs = std::filesystem;

const std::string worker_serial = "fedcba9876543210fedcba9876543210fedcba9876543210fe";

// The locals build on one another in order: the settings file needs the server's port, and the
// process needs the folder, the token and the main program's port. They are destroyed in reverse,
// so the process object goes before the folder and the server.
TEST(DrovikCrashReport, FailedParseIsReportedAndTheWorkerStays) {
    test_certificates certs;
    tls_test_server server(certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    worker_folder folder(true);
    const fs::path home = folder.folder().path();
    // The stream is a temporary that closes at the end of the statement, so the settings are
    // complete on disk before the process starts.
    std::ofstream(home / "deployment.ini")
        << "api_host=127.0.0.1\napi_port=" << server.port() << "\napi_client_certificate=" << certs.pem_path("client")
        << "\napi_client_key=" << certs.key_path("client") << "\napi_ca_certificate=" << certs.pem_path("ca")
        << "\nworker_goods_serial=" << worker_serial << "\n";

    // drovik reads its settings and keeps its reports in its current folder.
    const fs::path old = fs::current_path();
    fs::current_path(home);
    const std::string token = proker::make_call_token();
    fake_main_program main_program(token);
    child_process process(folder.program(), {std::to_string(main_program.port())},
                          {std::string(proker::token_environment_name) + "=" + token});
    const bool started = process.start();
    // Restored before the check on started, since a failed ASSERT returns from the test and would
    // leave the whole test program in this folder.
    fs::current_path(old);
    ASSERT_TRUE(started);
    auto port = main_program.wait_for_worker_port();
    ASSERT_TRUE(port.has_value());
    auto stub = logfile_stub(*port);

    GetRespRequest request;
    request.set_path("C:");
    request.set_device(folder.folder().write("script", "emit_empty\nfail\n"));
    GetRespResponse response;
    EXPECT_EQ(stub->GetResp(context_with(token).get(), request, &response).error_code(), grpc::StatusCode::INTERNAL);

    // The report may arrive later than the answer to the call. ASSERT, because the next line
    // indexes the first request.
    ASSERT_TRUE(server.wait_for_requests(1));
    const std::string sent = server.requests()[0].text;
    EXPECT_NE(sent.find("\"header\":[\"Goods-Serial: " + worker_serial + "\", \"Channel-Serial: 001\"]"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("app_version=2025.03.26.0937_LF&"), std::string::npos) << sent;
    // The message is percent-encoded: %20 is a space, %3A a colon and %0D%0A a line break, so this
    // looks for "Exception Code: 0xcc000001" followed by a line that starts with "drovik 0x".
    EXPECT_NE(sent.find("&exception_msg=Exception%20Code%3A%200xcc000001%0D%0Adrovik%200x"), std::string::npos) << sent;

    // The library's own report; the test parser library writes no journal,
    // so nothing is attached.
    std::size_t reports = 0;
    for (const auto& e : fs::directory_iterator(home / "cache")) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (e.path().filename().string().rfind("QDL_", 0) != 0) continue;
        ++reports;
        std::ifstream in(e.path() / "crash.txt");
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find("Exception Type: 999\n"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(e.path() / "LogFile"));
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_FALSE(fs::exists(home / "crash_dump.log"));

    EXPECT_TRUE(process.running());
    PingResponse pong;
    // A running process need not still be serving, so a second call on the same stub must succeed
    // too.
    EXPECT_TRUE(stub->Ping(context_with(token).get(), PingRequest(), &pong).ok());
}

}  // namespace
