/*
 * Runs one request and reply over TLS with a client certificate, blocking the calling thread.
 * tls_exchange builds a fresh SSL_CTX from the PEM texts, dials a non-blocking socket and puts a
 * custom BIO over it, so that OpenSSL's reads and writes end up in bio_read and bio_write, which
 * wait in poll. One socket_io per exchange carries the descriptor, the deadline and the two flags
 * that tell tls_exchange and OpenSSL how the I/O ended. Failures are put into result.error, while
 * OpenSSL's own error queue goes to a file.
 */
#include "platform/net/tls_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/os/state_folder.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct ctx_free {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct ssl_free {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct x509_free {
    void operator()(X509* x) const { X509_free(x); }
};
struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, the second time perhaps hitting a descriptor opened since.
class socket_fd {
public:
    explicit socket_fd(int fd = -1) : fd_(fd) {}
    socket_fd(const socket_fd&) = delete;
    socket_fd& operator=(const socket_fd&) = delete;
    ~socket_fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Milliseconds left until deadline for poll, rounded up, at least 0.
int remaining_ms(clock_type::time_point deadline) {
    // Rounding down would turn the last 0.4 ms into 0 and make poll give up before the deadline;
    // ceil makes it 1.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

enum class wait_result { ready, timed_out, failed };

// Waits for the socket until deadline.
wait_result wait_for(int fd, short events, clock_type::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, remaining_ms(deadline));
        // Errors and hang-ups also count as ready, because poll reports them unasked; the next
        // send, recv or getsockopt tells what happened.
        if (n > 0) return wait_result::ready;
        if (n == 0) return wait_result::timed_out;
        if (errno != EINTR) return wait_result::failed;
    }
}

// The socket BIO of the exchange: non-blocking I/O that waits with poll up
// to the exchange's deadline, and sends with MSG_NOSIGNAL so a peer that
// hangs up cannot kill the process with SIGPIPE.
struct socket_io {
    int fd;
    clock_type::time_point deadline;
    // Set by the BIO callbacks, since OpenSSL sees just -1 and could not tell a time-out from a
    // broken socket.
    bool timed_out = false;
    bool eof = false;
};

// Blocks inside the callback until some bytes are sent, and sets no retry flag on failure. OpenSSL
// therefore treats the BIO as a blocking one, and tls_exchange needs no handling of want-read or
// want-write. A short count is fine, as OpenSSL sends the rest in a further call.
int bio_write(BIO* b, const char* data, int length) {
    auto* io = static_cast<socket_io*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t n = send(io->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (wait_result w = wait_for(io->fd, POLLOUT, io->deadline); w != wait_result::ready) {
            io->timed_out = w == wait_result::timed_out;
            return -1;
        }
    }
}

int bio_read(BIO* b, char* data, int length) {
    auto* io = static_cast<socket_io*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    for (;;) {
        ssize_t n = recv(io->fd, data, static_cast<std::size_t>(length), 0);
        if (n == 0) io->eof = true;
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (wait_result w = wait_for(io->fd, POLLIN, io->deadline); w != wait_result::ready) {
            io->timed_out = w == wait_result::timed_out;
            return -1;
        }
    }
}

// OpenSSL asks for EOF to tell a peer that closed without close_notify.
long bio_ctrl(BIO* b, int command, long, void*) {
    // There is no buffer to flush, but the handshake flushes its BIO and takes 0 for a failure.
    if (command == BIO_CTRL_FLUSH) return 1;
    if (command == BIO_CTRL_EOF) {
        auto* io = static_cast<socket_io*>(BIO_get_data(b));
        return io && io->eof ? 1 : 0;
    }
    return 0;
}

int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

const BIO_METHOD* socket_io_method() {
    // The static initialiser runs once even when threads race here. The table holds no exchange
    // data: that comes through BIO_set_data.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "api socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// A connected non-blocking socket to one of host's addresses, or -1.
int connect_to(const std::string& host, uint16_t port, std::chrono::milliseconds timeout, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve the server address " + host + ": " + gai_strerror(rc);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    error = "cannot connect to the server " + host + ":" + service;
    for (addrinfo* a = found; a; a = a->ai_next) {
        socket_fd s(socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (s.get() < 0) continue;
        const auto deadline = clock_type::now() + timeout;
        if (connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
            // An interrupted connect goes on in the background just like one in progress, so both
            // wait for the socket to become writable.
            if (errno != EINPROGRESS && errno != EINTR) continue;
            if (wait_result w = wait_for(s.get(), POLLOUT, deadline); w != wait_result::ready) {
                if (w == wait_result::timed_out) error += " (timed out)";
                continue;
            }
            // Writable only means that the attempt is over; SO_ERROR says whether it succeeded. A
            // refused connection shows up here as ECONNREFUSED, and the next address is tried.
            int so_error = 0;
            socklen_t len = sizeof so_error;
            if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) continue;
        }
        return s.release();
    }
    return -1;
}

bool is_ip_address(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The client context: our certificate and key, trust in the configured CA
// only (not the system's store), TLS 1.2 or later.
std::unique_ptr<SSL_CTX, ctx_free> make_context(const tls_client_config& config, std::string& error) {
    std::unique_ptr<SSL_CTX, ctx_free> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        dump_openssl_errors();
        error = "cannot make a TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Without this a client finishes the handshake even when the server's chain does not verify.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Servers that close without a close_notify still end the reply.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!add_ca_certificate(ctx.get(), config.ca_certificate_pem.data(), config.ca_certificate_pem.size())) {
        error = "the CA certificate cannot be used";
        return nullptr;
    }
    std::unique_ptr<X509, x509_free> cert(
        certificate_from_pem(config.client_certificate_pem.data(), config.client_certificate_pem.size()));
    // The context takes its own reference, so cert can still free ours at the end of the scope.
    if (!cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1) {
        dump_openssl_errors();
        error = "the client certificate cannot be used";
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, pkey_free> key(
        private_key_from_pem(config.client_key_pem.data(), config.client_key_pem.size()));
    if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
        dump_openssl_errors();
        error = "the client key cannot be used with the client certificate";
        return nullptr;
    }
    return ctx;
}

}  // namespace

// Both ways out leave this thread's error queue empty, which matters because SSL_get_error looks
// at the queue and stale entries would distort its answer.
void dump_openssl_errors() {
    const std::string path = os::state_file("openssl_errors.txt");
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (!f) {
        ERR_clear_error();
        return;
    }
    ERR_print_errors_fp(f);
    std::fclose(f);
}

// The caller owns the result and frees it with X509_free. On unreadable text the errors stay
// queued for the caller to dump.
X509* certificate_from_pem(const char* pem, std::size_t length) {
    // BIO_new_mem_buf takes an int and reads a negative length as "use strlen", so a length that
    // does not fit must stop here.
    if (length > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
    if (!bio) {
        dump_openssl_errors();
        return nullptr;
    }
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* private_key_from_pem(const char* pem, std::size_t length) {
    if (length > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
    if (!bio) {
        dump_openssl_errors();
        return nullptr;
    }
    // No pass phrase callback: an encrypted key must not prompt on a terminal.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(
        bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    BIO_free(bio);
    return key;
}

bool add_ca_certificate(SSL_CTX* context, const char* pem, std::size_t length) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (!store) {
        dump_openssl_errors();
        return false;
    }
    X509* cert = certificate_from_pem(pem, length);
    if (!cert) {
        dump_openssl_errors();
        return false;
    }
    bool added = X509_STORE_add_cert(store, cert) == 1;
    if (!added) dump_openssl_errors();
    X509_free(cert);
    return added;
}

tls_exchange_result tls_exchange(const tls_client_config& config, std::string_view request) {
    tls_exchange_result result;
    ERR_clear_error();
    auto ctx = make_context(config, result.error);
    if (!ctx) return result;

    socket_fd fd(connect_to(config.host, config.port, config.connect_timeout, result.error));
    if (fd.get() < 0) return result;

    // The exchange clock starts after connecting, so a slow connect takes nothing from it. io must
    // outlive ssl, whose BIO points at it; the order of declaration sees to that.
    socket_io io{fd.get(), clock_type::now() + config.exchange_timeout};
    const BIO_METHOD* method = socket_io_method();
    BIO* bio = method ? BIO_new(method) : nullptr;
    std::unique_ptr<SSL, ssl_free> ssl(SSL_new(ctx.get()));
    if (!bio || !ssl) {
        if (bio) BIO_free(bio);
        dump_openssl_errors();
        result.error = "cannot start a TLS connection";
        return result;
    }
    BIO_set_data(bio, &io);
    // ssl now owns the BIO; passing the same one for reading and writing uses up a single
    // reference. The socket stays with fd.
    SSL_set_bio(ssl.get(), bio, bio);

    // The server must prove the name or address we dialled, not merely
    // hold some certificate of the CA.
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Addresses and names are matched against different certificate entries. Only a name is also
    // sent as SNI, which does not allow IP literals.
    bool named = is_ip_address(config.host)
                     ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), config.host.c_str()) == 1
                     : SSL_set1_host(ssl.get(), config.host.c_str()) == 1 &&
                           SSL_set_tlsext_host_name(ssl.get(), config.host.c_str()) == 1;
    if (!named) {
        dump_openssl_errors();
        result.error = "the server address cannot be checked: " + config.host;
        return result;
    }

    // Picks the most telling cause: a time-out first, then a refused certificate, then the step
    // named by what. The verify result stays X509_V_OK when the server never showed a certificate,
    // so a dropped connection is not blamed on it.
    auto failed = [&](const char* what) {
        if (io.timed_out) {
            result.error = std::string(what) + ": timed out";
            ERR_clear_error();
            return result;
        }
        const long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK) {
            result.error = std::string("the server's certificate is refused: ") + X509_verify_cert_error_string(verify);
        } else {
            result.error = what;
        }
        dump_openssl_errors();
        return result;
    };

    if (SSL_connect(ssl.get()) != 1) return failed("the TLS handshake failed");

    std::size_t sent = 0;
    while (sent < request.size()) {
        std::size_t n = 0;
        if (SSL_write_ex(ssl.get(), request.data() + sent, request.size() - sent, &n) != 1)
            return failed("the request could not be sent");
        sent += n;
    }

    char buffer[16384];
    for (;;) {
        std::size_t n = 0;
        if (SSL_read_ex(ssl.get(), buffer, sizeof buffer, &n) == 1) {
            // Checked before appending, so reply never grows past the limit. With the default of
            // 1048576, 64 full reads of 16384 bytes just fit and one more byte fails the exchange.
            if (result.reply.size() + n > config.reply_limit) {
                result.reply.clear();
                result.error = "the server's reply is too large";
                return result;
            }
            result.reply.append(buffer, n);
            continue;
        }
        // SSL_read_ex returns 0 on failure, hence the 0 here. A zero return is the normal end;
        // after other codes reply may hold the part read so far, while ok stays false.
        const int code = SSL_get_error(ssl.get(), 0);
        if (code == SSL_ERROR_ZERO_RETURN) break;
        return failed("the reply could not be read");
    }
    // Sends our close_notify. Its result is ignored because reading has already ended; errors it
    // queues are cleared next.
    SSL_shutdown(ssl.get());
    ERR_clear_error();
    result.ok = true;
    return result;
}
