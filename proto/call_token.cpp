/*
 * Makes, carries and checks the token that accompanies RPC calls. make_call_token creates it and
 * add_call_token attaches it to an outgoing call; on the receiving side call_has_token takes it
 * from the metadata and compares it with the expected one.
 */
#include "proto/call_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <grpcpp/client_context.h>
#include <grpcpp/server_context.h>

namespace proker {

std::string make_call_token() {
    std::array<uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at
        // the first unfilled byte.
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for the call token");
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(32);
    for (uint8_t b : bytes) {
        // High half first: 0xA7 becomes a7.
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

bool token_well_formed(std::string_view token) {
    if (token.size() != 32) return false;
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences only accumulate; stopping at the first mismatch would let the timing tell where
    // it is.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string call_token_of(const grpc::ServerContext& context) {
    const auto& metadata = context.client_metadata();
    auto found = metadata.find(token_metadata_key);
    if (found == metadata.end()) return {};
    // A repeated key makes the call ambiguous; treat it as carrying none.
    if (metadata.count(token_metadata_key) != 1) return {};
    return std::string(found->second.data(), found->second.size());
}

bool call_has_token(const grpc::ServerContext& context, std::string_view expected) {
    // Needed because a call without a token yields an empty string, which would equal an empty
    // expected value.
    if (!token_well_formed(expected)) return false;
    return tokens_equal(call_token_of(context), expected);
}

void add_call_token(grpc::ClientContext& context, const std::string& token) {
    // Metadata has to be added before the call starts; later additions are not sent.
    context.AddMetadata(token_metadata_key, token);
}

}  // namespace proker
