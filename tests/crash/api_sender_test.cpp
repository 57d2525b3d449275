// The server API sender against a real TLS server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "crash/crash_upload.h"
#include "platform/net/api_sender.h"
#include "platform/net/api_settings.h"
#include "platform/net/json_text.h"
#include "platform/net/shared_state.h"
#include "platform/net/url_encode.h"
#include "tests/crash/tls_test_server.h"

namespace {

using namespace std::chrono_literals;

// Encoding works byte by byte, so a lone \xE4 that is not valid UTF-8 still becomes %E4. The text
// ends at its first NUL: the five bytes "ab\0cd" give "ab".
TEST(UrlEncode, KeepsUnreservedBytesAndEncodesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-_.~", "AZaz09-_.~"},
        {" ", "%20"},
        {"/", "%2F"},
        {"\n", "%0A"},
        {"line\r\nnext", "line%0D%0Anext"},
        {"a=b&c+d%e", "a%3Db%26c%2Bd%25e"},
        {"\"'<>?#!*()", "%22%27%3C%3E%3F%23%21%2A%28%29"},
        {"\xC3\xA4", "%C3%A4"},                // ä
        {"\xE4\xB8\xAD", "%E4%B8%AD"},         // 中
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // a four-byte character
        {"\xE4", "%E4"},
        {"\x7F\x01\xFF", "%7F%01%FF"},
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

TEST(JsonText, QuotedTextsCannotLeaveTheirLiteral) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\r\n\t", "\"\\r\\n\\t\""},
        {std::string("\x01\x1F\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\"},\"x\":\"", "\"\\\"},\\\"x\\\":\\\"\""},
        {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},
        {"bad \xE4 byte", "\"bad \xEF\xBF\xBD byte\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(json_quoted(in), out) << in;
}

TEST(JsonText, HeaderLinesMustBeAnArrayOfTexts) {
    const std::pair<std::string, bool> cases[] = {
        {"[]", true},
        {" [ ] ", true},
        {"[\"Goods-Serial: abc\"]", true},
        {"[\"A: 1\", \"B: \\\"q\\\" \\u00e4 \\\\\"]\r\n", true},
        {"[\"\xE4\xB8\xAD\"]", true},
        {"", false},
        {"[", false},
        {"[\"a\",]", false},
        {"[\"a\" \"b\"]", false},
        {"[1]", false},
        {"[\"a\"], 1", false},
        {"[\"a\"]]", false},
        {"{\"a\":\"b\"}", false},
        {"[\"a\"],\"if\":\"/x\"", false},
        {"[\"a\nb\"]", false},
        {"[\"\\x41\"]", false},
        {"[\"\\u12\"]", false},
        {"[\"unterminated]", false},
        {"[\"\xFF\"]", false},
    };
    for (const auto& [in, valid] : cases) EXPECT_EQ(is_json_text_array(in), valid) << in;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// rfind with position 0 can match only at the start, so this is a prefix test. The prefix stops
// inside the message, which leaves each test to look for its own wording.
bool is_failure(const std::string& reply) { return reply.rfind("{\"status_code\":-1,\"message\":\"", 0) == 0; }

// Runs the sender against a tls_test_server that each test starts on its own port. The
// certificates are made once and shared by the suite, while the settings, serials and edition flag
// are globals of the process and go back to their defaults after each test, so that no test
// depends on the order of the others.
class ApiSender : public ::testing::Test {
protected:
    // TLS failures leave openssl_errors.txt in the current folder: keep
    // it in the run's own folder.
    static void SetUpTestSuite() {
        certs = new test_certificates();
        // Remembered before the change of folder, so that TearDownTestSuite can return to it.
        previous_folder = new std::filesystem::path(std::filesystem::current_path());
        std::filesystem::current_path(certs->folder());
    }
    static void TearDownTestSuite() {
        // Leaves the certificates' folder before the object that owns them is deleted, so the
        // process does not go on with a working folder that may be gone.
        std::filesystem::current_path(*previous_folder);
        delete previous_folder;
        delete certs;
        certs = nullptr;
    }
    void TearDown() override {
        store_api_server_settings({});
        // The serials and the edition flag are shared state, read and written under this mutex.
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        goods_serial = channel_serial = "UNK";
        intl_edition = false;
    }

    // Settings for a loopback server that trusts the test CA. The client name picks both the
    // certificate and its key, so "rogue_client" gives a matching pair that the server refuses,
    // not a pair that fails locally.
    static api_server_settings settings_for(uint16_t port, const std::string& client = "client") {
        api_server_settings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.client_certificate_pem = certs->pem(client);
        s.client_key_pem = certs->key(client);
        s.ca_certificate_pem = certs->pem("ca");
        return s;
    }

    static test_certificates* certs;
    static std::filesystem::path* previous_folder;
};

test_certificates* ApiSender::certs = nullptr;
std::filesystem::path* ApiSender::previous_folder = nullptr;

TEST_F(ApiSender, SendsTheJsonRequestWithTheClientCertificateAndHandsBackTheReply) {
    const std::string reply =
        "{\"status_code\":200,\"message\":\"ok\",\"data\":{\"version\":\"2.1.4.0\",\"t\":\"\xE4\xB8\xAD\"}}";
    // Whether or not the server ends TLS properly before it closes.
    for (auto behaviour : {server_behaviour::reply, server_behaviour::reply_and_drop}) {
        tls_test_server server(*certs, "server", behaviour, reply);
        store_api_server_settings(settings_for(server.port()));

        EXPECT_EQ(
            send_api_request("POST", "/api/client/version/query", "[\"Goods-Serial: 0a1b\", \"Machine-Code: ff\"]",
                             "download_mark=TR%2077&machine_code=ab", 0),
            reply);
        // An assertion that ends the test, because at(0) below throws on an empty list.
        ASSERT_TRUE(server.wait_for_requests(1));
        const auto got = server.requests().at(0);
        // The request is one line of JSON closed by "\n". The body stays in its URL-encoded form,
        // as %20 shows, and is only quoted as a JSON text.
        EXPECT_EQ(got.text,
                  "{\"method\":\"POST\",\"if\":\"/api/client/version/query\",\"header\":[\"Goods-Serial: 0a1b\", "
                  "\"Machine-Code: ff\"],\"body\":\"download_mark=TR%2077&machine_code=ab\"}\n");
        EXPECT_NE(got.client_subject.find("CN=restomel client"), std::string::npos) << got.client_subject;
    }
}

TEST_F(ApiSender, OutsideTextStaysInsideItsJsonMember) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    store_api_server_settings(settings_for(server.port()));

    // Method, path and body each try to close their JSON text and start a new member or a second
    // line. With proper quoting the "\n" in the body arrives as the two characters \n, so the
    // request is still a single line. The empty header argument is sent as [].
    send_api_request("GET\"", "/p\",\"if\":\"/evil", "", "a\"}\n{\"x\":\"\\", 0);
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests().at(0).text,
              "{\"method\":\"GET\\\"\",\"if\":\"/p\\\",\\\"if\\\":\\\"/evil\",\"header\":[],"
              "\"body\":\"a\\\"}\\n{\\\"x\\\":\\\"\\\\\"}\n");
}

TEST_F(ApiSender, HeaderLinesThatAreNotAnArrayOfTextsAreNotSent) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    store_api_server_settings(settings_for(server.port()));

    // The array closes early and a second "if" member follows. The check runs before connecting,
    // which the count of zero connections below proves.
    const std::string reply = send_api_request("POST", "/x", "[\"a\"],\"if\":\"/other\"", "", 0);
    EXPECT_TRUE(is_failure(reply)) << reply;
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ApiSender, RefusesServersItCannotTrustForTheAddress) {
    // A certificate of another CA, and one of our CA for another name.
    for (const char* certificate : {"rogue_server", "wrong_name"}) {
        tls_test_server server(*certs, certificate, server_behaviour::reply, "{\"status_code\":200}");
        store_api_server_settings(settings_for(server.port()));
        const std::string reply = send_api_request("POST", "/api/client/adsDl", "[]", "secret=1", 0);
        EXPECT_TRUE(is_failure(reply)) << certificate << ": " << reply;
        EXPECT_NE(reply.find("certificate is refused"), std::string::npos) << reply;
        EXPECT_EQ(server.failed_handshakes(), 1u) << certificate;
        EXPECT_TRUE(server.requests().empty()) << certificate;
    }
}

TEST_F(ApiSender, AServerThatRefusesOurCertificateGivesTheFailureReply) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    // The client accepts the server here; it is the server that ends the handshake. The caller
    // still gets a failure reply in the usual form instead of an empty text.
    store_api_server_settings(settings_for(server.port(), "rogue_client"));
    const std::string reply = send_api_request("POST", "/api/client/adsDl", "[]", "", 0);
    EXPECT_TRUE(is_failure(reply)) << reply;
    EXPECT_EQ(server.failed_handshakes(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiSender, TlsFailuresLeaveOpenSslsErrorsInTheCurrentFolderWithoutSecrets) {
    tls_test_server server(*certs, "rogue_server", server_behaviour::reply, "{\"status_code\":200}");
    store_api_server_settings(settings_for(server.port()));
    const auto previous = std::filesystem::current_path();
    const std::string folder = certs->folder() + "/errors";
    // A fresh folder, because earlier TLS failures in this suite may already have written
    // openssl_errors.txt to the shared one, and their text could satisfy the search below.
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    send_api_request("POST", "/x", "[]", "", 0);
    // Goes back before anything is checked, so a failed check cannot leave the later tests in this
    // folder.
    std::filesystem::current_path(previous);

    const std::string errors = file_text(folder + "/openssl_errors.txt");
    EXPECT_NE(errors.find("certificate verify failed"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(errors.find("BEGIN"), std::string::npos);
}

TEST_F(ApiSender, UnreachableSilentOrOversizedServersGiveFailureReplies) {
    {
        auto s = settings_for(closed_loopback_port());
        // A closed loopback port refuses at once, so with a minute allowed the failure comes from
        // the refusal and not from the timer.
        s.connect_timeout = 60s;
        store_api_server_settings(s);
        const std::string reply = send_api_request("POST", "/x", "[]", "", 0);
        EXPECT_TRUE(is_failure(reply)) << reply;
        EXPECT_NE(reply.find("cannot connect"), std::string::npos) << reply;
    }
    {
        tls_test_server server(*certs, "server", server_behaviour::silent);
        auto s = settings_for(server.port());
        // The server accepts but does not answer, so the exchange limit has to end the call. It is
        // short because the test waits for all of it.
        s.exchange_timeout = 300ms;
        store_api_server_settings(s);
        const std::string reply = send_api_request("POST", "/x", "[]", "", 0);
        EXPECT_TRUE(is_failure(reply)) << reply;
        EXPECT_NE(reply.find("timed out"), std::string::npos) << reply;
    }
    {
        tls_test_server server(*certs, "server", server_behaviour::huge_reply);
        store_api_server_settings(settings_for(server.port()));
        const std::string reply = send_api_request("POST", "/x", "[]", "", 0);
        // Only the start is printed: if the size limit failed to hold, the reply could be huge.
        EXPECT_TRUE(is_failure(reply)) << reply.substr(0, 100);
        EXPECT_NE(reply.find("too large"), std::string::npos);
    }
    {
        tls_test_server server(*certs, "server", server_behaviour::close_at_once);
        store_api_server_settings(settings_for(server.port()));
        const std::string reply = send_api_request("POST", "/x", "[]", "", 0);
        EXPECT_TRUE(is_failure(reply)) << reply;
        EXPECT_NE(reply.find("no reply"), std::string::npos) << reply;
    }
}

TEST_F(ApiSender, TheInternationalEditionUsesItsOwnServer) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    // The certificate names 127.0.0.1 only: "localhost" is refused.
    auto s = settings_for(server.port());
    s.host = "localhost";
    s.intl_host = "127.0.0.1";
    store_api_server_settings(s);
    EXPECT_TRUE(is_failure(send_api_request("POST", "/x", "[]", "", 0)));
    {
        // The inner block releases the lock before the next request is made.
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        intl_edition = true;
    }
    EXPECT_EQ(send_api_request("POST", "/x", "[]", "", 0), "{\"status_code\":200}");
}

TEST_F(ApiSender, SettingsAreReadFromTheDeploymentWithClearProblems) {
    // The certificate and key values are paths to PEM files; reading the settings replaces them
    // with the files' contents, as the comparisons with key() and pem() below show.
    std::map<std::string, std::string> values = {
        {"api_host", "api.example.test"},
        {"api_port", "9700"},
        {"api_client_certificate", certs->pem_path("client")},
        {"api_client_key", certs->key_path("client")},
        {"api_ca_certificate", certs->pem_path("ca")},
    };
    // Captures the map by value, so the returned function stays usable after its argument is gone.
    // A name that is not in the map gives nullopt, while one set to "" gives an empty text; the
    // rows below expect the empty text to count as missing too.
    auto lookup_in = [](const std::map<std::string, std::string>& m) {
        return [m](std::string_view name) -> std::optional<std::string> {
            auto it = m.find(std::string(name));
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    auto s = read_api_server_settings(lookup_in(values));
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.host, "api.example.test");
    EXPECT_EQ(s.port, 9700);
    EXPECT_EQ(s.client_key_pem, certs->key("client"));
    EXPECT_EQ(s.ca_certificate_pem, certs->pem("ca"));

    // Without api_port the default 9601 applies, and this is not a problem to report.
    values.erase("api_port");
    EXPECT_EQ(read_api_server_settings(lookup_in(values)).port, 9601);

    // Each row replaces one good value. "96O1" contains the letter O, so a parser that stopped
    // after "96" would wrongly accept it, and 70000 is above 65535, the largest port number.
    const std::pair<std::pair<std::string, std::string>, std::string> broken[] = {
        {{"api_host", ""}, "api_host is missing"},
        {{"api_port", "96O1"}, "api_port is not a port number"},
        {{"api_port", "70000"}, "api_port is not a port number"},
        {{"api_client_key", ""}, "api_client_key is missing"},
        {{"api_ca_certificate", certs->folder() + "/none.pem"}, "api_ca_certificate cannot be read"},
    };
    for (const auto& [setting, problem] : broken) {
        auto changed = values;
        changed[setting.first] = setting.second;
        auto bad = read_api_server_settings(lookup_in(changed));
        EXPECT_NE(bad.problem.find(problem), std::string::npos) << bad.problem;
        EXPECT_EQ(bad.problem.find("BEGIN"), std::string::npos);
        // Settings with a problem can still be stored. The sender then answers each request with a
        // failure reply that carries the problem, so the cause shows up where the request is made.
        // The search for "BEGIN" above makes sure that no PEM text gets into that message.
        store_api_server_settings(bad);
        const std::string reply = send_api_request("POST", "/x", "[]", "", 0);
        EXPECT_TRUE(is_failure(reply)) << reply;
        EXPECT_NE(reply.find(problem), std::string::npos) << reply;
    }

    // A key that does not belong to the certificate.
    auto mismatched = settings_for(closed_loopback_port());
    // The certificate stays that of "client", so the pair no longer matches. The port is closed,
    // and the key is still what gets reported: it is checked before a connection is tried.
    mismatched.client_key_pem = certs->key("rogue_client");
    store_api_server_settings(mismatched);
    EXPECT_NE(send_api_request("POST", "/x", "[]", "", 0).find("client key cannot be used"), std::string::npos);
}

TEST_F(ApiSender, CrashReportsCarryTheSerialsAndTheEncodedText) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    store_api_server_settings(settings_for(server.port()));
    // Kept for the whole process and added to each crash report sent later, as the encoded
    // os_version below shows.
    set_crash_os_version("Debian GNU/Linux 12 Build 6.1.0, 64-bit");

    // Before start-up has set them, both serials are "UNK".
    upload_crash_report("TypeError: x is null\r\n  at f (main.js:3)");
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests().at(0).text,
              "{\"method\":\"POST\",\"if\":\"/api/client/crash/enter\","
              "\"header\":[\"Goods-Serial: UNK\", \"Channel-Serial: UNK\"],"
              "\"body\":\"app_version=2.1.3.40_Tavrin%20Restomel"
              "&os_version=Debian%20GNU%2FLinux%2012%20Build%206.1.0%2C%2064-bit"
              "&exception_msg=TypeError%3A%20x%20is%20null%0D%0A%20%20at%20f%20%28main.js%3A3%29&user_id=0\"}\n");

    {
        std::lock_guard<std::mutex> lock(shared_state_mutex);
        goods_serial = "0123abcd";
        channel_serial = "0\"12";  // must not break the header array
    }
    // This upload comes after the lock has been released. The quote in the channel serial must
    // arrive as \" inside its text, which keeps the header an array of two texts.
    upload_crash_report("boom");
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_NE(server.requests().at(1).text.find("\"header\":[\"Goods-Serial: 0123abcd\", \"Channel-Serial: 0\\\"12\"]"),
              std::string::npos)
        << server.requests().at(1).text;
}

TEST_F(ApiSender, ImageFormatCrashesAreNotSent) {
    tls_test_server server(*certs, "server", server_behaviour::reply, "{\"status_code\":200}");
    store_api_server_settings(settings_for(server.port()));
    // The upload blocks until the sender returns, so anything sent would
    // have been accepted by now.
    upload_crash_report("unknown image format");
    upload_crash_report("decoder: unknown image format at 0x10\r\nstack");
    upload_crash_report("Unknown image format");  // another case: sent
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_NE(server.requests().at(0).text.find("exception_msg=Unknown%20image%20format"), std::string::npos);
}

}  // namespace
