#pragma once
// The one error type of RedDSA keys and signatures, shared by both curves.
#include <cstdint>
#include <string_view>

namespace reddsa {

enum class RedDsaError : std::uint8_t { MalformedSigningKey, MalformedVerificationKey, InvalidSignature };

// "Malformed signing key encoding.", "Malformed verification key encoding.", "Invalid signature."
std::string_view to_message(RedDsaError e);
// "MalformedSigningKey", "MalformedVerificationKey", "InvalidSignature"
std::string_view debug_name(RedDsaError e);

}  // namespace reddsa
