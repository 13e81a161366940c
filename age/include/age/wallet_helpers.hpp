#pragma once
// Small wallet routines kept beside the age code: the operation-id parameter, the RPC password check,
// the seed fingerprint check and the writer of a transaction's transparent part.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "age_core/io.hpp"
#include "platform/result.hpp"

namespace age {

// The legacy RPC error of a bad operation id: -8 "Invalid operation ID".
struct InvalidOperationId {
  static constexpr std::int32_t kCode = -8;
  static constexpr std::string_view kMessage = "Invalid operation ID";
};

// "opid-" followed by a UUID (hyphenated, simple, braced or URN form); the id is the text as given.
[[nodiscard]] platform::Result<std::string, InvalidOperationId> parse_operation_id(std::string_view text);

// HMAC-SHA-256 keyed by the salt text over the password, compared with the stored hash in constant time.
bool verify_rpc_password(std::string_view password, std::string_view salt, std::span<const std::uint8_t, 32> hash);

// A seed outside 32..252 bytes never matches; the comparison is constant time.
bool seed_matches_fingerprint(std::span<const std::uint8_t> seed, std::span<const std::uint8_t, 32> expected);

struct TransparentInputPart {
  std::array<std::uint8_t, 32> prev_txid{};
  std::uint32_t prev_index = 0;
  std::vector<std::uint8_t> script_sig;
  std::uint32_t sequence = 0;
};
struct TransparentOutputPart {
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script_pubkey;
};
struct TransparentPart {
  std::vector<TransparentInputPart> inputs;
  std::vector<TransparentOutputPart> outputs;
};

// No part: two CompactSize zeros. A count or script length above 0x2000000 is an I/O error of kind
// invalid input ("CompactSize too large"); nothing of the part is appended then.
[[nodiscard]] age_core::IoStatus write_transparent_bundle(const std::optional<TransparentPart>& part,
                                                          std::vector<std::uint8_t>& out);

}  // namespace age
