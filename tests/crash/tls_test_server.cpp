/*
 * Builds throwaway certificates with the openssl tool and runs a TLS server that demands a client
 * certificate. The constructor binds a loopback port and starts a thread in serve(), which hands
 * each accepted connection to a thread of its own in handle(). There the handshake is done, a
 * request is read and recorded, and the chosen behaviour decides the answer. Handlers and test
 * share the requests and counters under mutex_, and changed_ wakes the waiting methods. The
 * destructor ends the accept loop through a pipe.
 */
#include "tests/crash/tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Runs the command inside folder, so the file names in it can be relative. Its output is
// discarded; a non-zero status throws with the command as the only clue.
void run(const std::string& folder, const std::string& command) {
    const std::string line = "cd '" + folder + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_ca(const std::string& folder, const std::string& name) {
    run(folder, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
                    ".key -out " + name + ".pem -subj '/CN=" + name + "'");
}

void make_leaf(const std::string& folder, const std::string& name, const std::string& ca, const std::string& cn,
               const std::string& extensions) {
    // The temporary stream closes here, so the file is complete when the second openssl command
    // reads it as -extfile.
    std::ofstream(folder + "/" + name + ".ext") << extensions << "\n";
    run(folder, "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
                    name + ".csr -subj '/CN=" + cn + "'");
    run(folder, "openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                    ".key -CAcreateserial -out " + name + ".pem -extfile " + name + ".ext");
}

}  // namespace

test_certificates::test_certificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "api-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temp folder");
    folder_ = pattern;
    const std::string server_ext =
        "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE";
    const std::string client_ext = "extendedKeyUsage=clientAuth\nbasicConstraints=CA:FALSE";
    make_ca(folder_, "ca");
    make_ca(folder_, "rogue_ca");
    make_leaf(folder_, "server", "ca", "api server", server_ext);
    // Signed by ca, so only a check of the name can refuse it. rogue_server is the reverse: the
    // right address, but an issuer that a client trusting only ca must refuse.
    make_leaf(folder_, "wrong_name", "ca", "elsewhere.test",
              "subjectAltName=DNS:elsewhere.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE");
    make_leaf(folder_, "rogue_server", "rogue_ca", "api server", server_ext);
    make_leaf(folder_, "client", "ca", "restomel client", client_ext);
    make_leaf(folder_, "rogue_client", "rogue_ca", "rogue client", client_ext);
}

test_certificates::~test_certificates() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string test_certificates::pem(const std::string& name) const { return read_file(pem_path(name)); }
std::string test_certificates::key(const std::string& name) const { return read_file(key_path(name)); }

tls_test_server::tls_test_server(const test_certificates& certs, const std::string& certificate,
                                 server_behaviour behaviour, std::string reply)
    : behaviour_(behaviour), reply_(std::move(reply)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certs.pem_path(certificate).c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, certs.key_path(certificate).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(ctx_, certs.pem_path("ca").c_str(), nullptr) != 1)
        throw std::runtime_error("server context");
    // Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT a client that sends no certificate would still pass
    // the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // sin_port is still 0, so bind lets the system pick a free port and getsockname reads back
    // which one.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("server socket");
    port_ = ntohs(addr.sin_port);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { serve(); });
}

tls_test_server::~tls_test_server() {
    (void)!write(stop_pipe_[1], "x", 1);
    // serve() joins its handlers before it returns, so past this point no thread uses the sockets,
    // the pipe or the context.
    thread_.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    SSL_CTX_free(ctx_);
}

void tls_test_server::serve() {
    // A client that hangs up mid-reply must not end the test with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // New threads inherit the mask, so it is set before the first handler starts.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::vector<std::thread> handlers;
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // Checked before accept, so a stop wins over a connection that is waiting.
        if (p[1].revents) break;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        handlers.emplace_back([this, fd] { handle(fd); });
    }
    for (auto& h : handlers) h.join();
}

void tls_test_server::handle(int fd) {
    // Bounded, so a test that goes wrong cannot hang here.
    timeval limit{20, 0};
    // The limit holds for each blocking read or write, not for the connection as a whole.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        ++failed_handshakes_;
        changed_.notify_all();
        return;
    }
    received_request r;
    // The call hands over a reference, hence the X509_free. For the client certificate made above,
    // the line is /CN=restomel client.
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        char line[256];
        X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
        r.client_subject = line;
        X509_free(peer);
    }
    char buffer[4096];
    std::size_t n = 0;
    bool complete = false;
    // A request may come in several pieces, so the search covers all the text so far. A close, an
    // error or the 20-second limit ends the loop with complete still false, and then no answer is
    // sent.
    while (!complete && SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
        r.text.append(buffer, n);
        complete = r.text.find('\n') != std::string::npos;
    }
    {
        // Recorded before the answer goes out, so a client that has its reply can already be found
        // in requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
        changed_.notify_all();
    }
    if (complete) {
        switch (behaviour_) {
        case server_behaviour::reply:
        case server_behaviour::reply_and_drop: SSL_write_ex(ssl, reply_.data(), reply_.size(), &n); break;
        case server_behaviour::huge_reply: {
            const std::string chunk(64 * 1024, 'x');
            // Up to 64 chunks of 64 KiB, 4 MiB in all; the break on a failed write leaves only
            // this loop.
            for (int i = 0; i < 64; ++i)
                if (SSL_write_ex(ssl, chunk.data(), chunk.size(), &n) != 1) break;
            break;
        }
        case server_behaviour::silent:
            // Until the client gives up and closes.
            while (SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
            }
            break;
        case server_behaviour::close_at_once: break;
        }
        if (behaviour_ != server_behaviour::reply_and_drop) SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
    close(fd);
}

bool tls_test_server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so requests that came in earlier count.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<received_request> tls_test_server::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Returns 0 at once if nobody has connected; with connections but no failure it waits the full 60
// seconds before returning 0.
std::size_t tls_test_server::failed_handshakes() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A refusal on the client's side reaches the server a moment later.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return failed_handshakes_ > 0 || connections_ == 0; });
    return failed_handshakes_;
}

std::size_t tls_test_server::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

uint16_t closed_loopback_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The system chose the port at bind; it has to be read while the socket is still open.
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}
