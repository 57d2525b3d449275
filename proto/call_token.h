#pragma once
// The per-launch secret that both RPC peers send with every call and check
// on every call received, so no other local process can drive the worker or
// feed results to the main program. Never log it.
#include <string>
#include <string_view>

namespace grpc {
class ClientContext;
class ServerContext;
}  // namespace grpc

namespace proker {

// gRPC metadata key of the token (keys must be lower case).
inline constexpr const char* token_metadata_key = "proker-token";
// Environment variable through which the main program hands the token to
// the worker it starts.
inline constexpr const char* token_environment_name = "DROVIK_TOKEN";

// A fresh 128-bit random token as 32 lower-case hex digits. Throws when the
// system's random source fails.
std::string make_call_token();

// True for exactly 32 lower-case hex digits.
bool token_well_formed(std::string_view token);

// Equality in time independent of where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b);

// The token a call carried; empty when it carried none.
std::string call_token_of(const grpc::ServerContext& context);

// True when the call carried exactly the expected (well-formed) token.
bool call_has_token(const grpc::ServerContext& context, std::string_view expected);

void add_call_token(grpc::ClientContext& context, const std::string& token);

}  // namespace proker
