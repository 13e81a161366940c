#pragma once
// `z_shieldcoinbase`: coinbase outputs of a wallet transparent address (or of every transparent address of
// an account) moved into one shielded address by a queued send. The answer counts what the operation
// shields and what it leaves.
#include <optional>
#include <string>

#include "components/json_rpc/methods/sending/z_send_many.hpp"

namespace kirrow_core::json_rpc::send {

struct ShieldCoinbaseArgs {
  std::string fromaddress;
  std::string toaddress;
  std::optional<JsonValue> fee;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> memo;
  std::optional<std::string> privacy_policy;
};
OperationResult z_shieldcoinbase(const SendRpcState& state, ShieldCoinbaseArgs args);

inline constexpr const char* kShieldCoinbaseLogTarget = "kirrow_core::components::json_rpc::methods::z_shieldcoinbase";
inline constexpr std::size_t kShieldingWarnThreshold = 400;

}  // namespace kirrow_core::json_rpc::send
