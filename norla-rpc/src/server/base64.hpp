#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) for HTTP Basic credentials and the cookie secret.
// Decoding is strict: canonical padding only, no stray bits, no white space.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norla_rpc::server::detail {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None for anything that is not canonical padded Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace norla_rpc::server::detail
