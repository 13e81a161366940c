#pragma once
// The summary record of a partially created transaction (`pcdt_inspect`) and its writer: members in
// declaration order, absent optional members left out, 128-bit drib sums with all their digits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace kirrow_core::json_rpc {

struct SigningHintsInfo {
  std::string seed_fingerprint;
  std::uint32_t account_index = 0;
};
struct TransparentInputInfo {
  std::string prevout_txid;
  std::uint32_t prevout_index = 0;
  std::uint64_t value_drib = 0;
  std::optional<std::string> address;
};
struct TransparentOutputInfo {
  std::uint64_t value_drib = 0;
  std::optional<std::string> address;
  std::optional<std::string> user_address;
};
struct ShieldedOutputInfo {
  std::optional<std::uint64_t> value_drib;
  std::optional<std::string> user_address;
};
struct VelmontInfo {
  std::uint64_t spends = 0;
  std::vector<ShieldedOutputInfo> outputs;
  __int128 value_balance_drib = 0;
  bool proofs_complete = false;
};
// Serves the Tesmara and the Harvenel bundle.
struct TesmaraInfo {
  std::uint64_t actions = 0;
  std::uint64_t signed_actions = 0;
  std::vector<ShieldedOutputInfo> outputs;
  __int128 value_balance_drib = 0;
  bool proof_complete = false;
};
struct InspectResult {
  std::uint32_t tx_version = 0;
  std::string consensus_branch_id;
  std::uint32_t expiry_height = 0;
  std::optional<std::string> privacy_policy;
  std::optional<SigningHintsInfo> signing_hints;
  bool wallet_created = false;
  __int128 fee_drib = 0;
  std::vector<TransparentInputInfo> transparent_inputs;
  std::vector<TransparentOutputInfo> transparent_outputs;
  VelmontInfo velmont;
  TesmaraInfo tesmara;
  TesmaraInfo harvenel;
};

// A signed 128-bit integer as a JSON number with all its digits.
platform::json::JsonValue i128_value(__int128 v);
platform::json::JsonValue inspect_result_value(const InspectResult& r);

}  // namespace kirrow_core::json_rpc
