#pragma once
// Certificates made by the openssl tool for one test run, and a TLS server
// on a loopback port of the system's choice that records what it receives.
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fresh folder with: ca (trusted), client (signed by ca), server
// (127.0.0.1, by ca), wrong_name (a name other than the address, by ca),
// rogue_ca, rogue_server (127.0.0.1, by rogue_ca) and rogue_client (by
// rogue_ca); each as <name>.pem and <name>.key.
class test_certificates {
public:
    test_certificates();
    ~test_certificates();
    const std::string& folder() const { return folder_; }
    std::string pem_path(const std::string& name) const { return folder_ + "/" + name + ".pem"; }
    std::string key_path(const std::string& name) const { return folder_ + "/" + name + ".key"; }
    std::string pem(const std::string& name) const;
    std::string key(const std::string& name) const;

private:
    std::string folder_;
};

// reply_and_drop closes the socket after the reply without TLS's
// close_notify, as many servers do.
enum class server_behaviour { reply, reply_and_drop, silent, huge_reply, close_at_once };

struct received_request {
    std::string text;            // bytes up to and with the first line feed
    std::string client_subject;  // the client certificate's subject, one line
};

class tls_test_server {
public:
    // Serves with <certificate>.pem/.key, trusting only client certificates
    // signed by the ca of certs.
    tls_test_server(const test_certificates& certs, const std::string& certificate, server_behaviour behaviour,
                    std::string reply = {});
    ~tls_test_server();
    uint16_t port() const { return port_; }

    // Waits until n requests were read in full; false after timeout.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::vector<received_request> requests();
    // Connections whose handshake failed (a client the server refused, or
    // a client that refused the server).
    std::size_t failed_handshakes();
    std::size_t connections();

private:
    void serve();
    void handle(int fd);

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    server_behaviour behaviour_;
    std::string reply_;
    std::thread thread_;
    int stop_pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<received_request> requests_;
    std::size_t failed_handshakes_ = 0;
    std::size_t connections_ = 0;
};

// A loopback port on which nothing listens (bound, then closed).
uint16_t closed_loopback_port();
