#pragma once
// The TLS client under the server API sender: PEM helpers and one
// request/reply exchange with a server that must show a certificate of the
// configured CA for the address dialled, while we show our own.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// OpenSSL's pending errors into "openssl_errors.txt" in the current folder,
// replacing an earlier file; nothing when it cannot be opened.
void dump_openssl_errors();
// One certificate or private key from PEM text; null when there is none.
X509* certificate_from_pem(const char* pem, std::size_t length);
EVP_PKEY* private_key_from_pem(const char* pem, std::size_t length);
// Adds the PEM certificate to the context's trust store; false when it
// could not be read or added.
bool add_ca_certificate(SSL_CTX* context, const char* pem, std::size_t length);

struct tls_client_config {
    std::string host;  // DNS name or IP address, checked against the server's certificate
    uint16_t port = 0;
    std::string client_certificate_pem;
    std::string client_key_pem;
    std::string ca_certificate_pem;
    std::chrono::milliseconds connect_timeout{10000};
    // For the handshake, the request and the whole reply together, so a
    // server that answers a byte at a time cannot hold the thread either.
    std::chrono::milliseconds exchange_timeout{30000};
    std::size_t reply_limit = 1 << 20;
};

struct tls_exchange_result {
    bool ok = false;
    std::string reply;  // everything the server sent before it closed
    std::string error;  // why the exchange failed; never holds key or certificate text
};

// Connects, sends request, then reads until the server closes the
// connection. Blocks the calling thread for at most the two time-outs
// (plus name resolution).
tls_exchange_result tls_exchange(const tls_client_config& config, std::string_view request);
