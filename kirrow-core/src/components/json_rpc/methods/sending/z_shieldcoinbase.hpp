#pragma once
// `z_shieldcoinbase`: coinbase outputs of a wallet transparent address (or of every transparent address of
// an account) moved into one shielded address by a queued send. The answer counts what the operation
// shields and what it leaves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kirrow_core/database/database.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"
#include "dravo_address/parse.hpp"
#include "dravo_client_backend/data_api/wallet_db.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_client_backend/wallet_error.hpp"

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

// The shielding proposal at the wallet's own target height (chain tip plus one) and the anchor three
// blocks below it; "Must scan blocks first" before any tip is known, without asking `selector`.
platform::Result<dravo_client_backend::Proposal, dravo_client_backend::WalletBackendError> propose_shielding(
    database::DbConnection& conn, const dravo_protocol::WalletNetwork& network,
    dravo_client_backend::data_api::WalletDb& selector,
    const std::vector<dravo_transparent::TransparentAddress>& source_addresses, dravo_address::ParsedAddress recipient,
    std::optional<dravo_protocol::MemoBytes> memo, std::optional<std::uint64_t> limit);

inline constexpr const char* kShieldCoinbaseLogTarget = "kirrow_core::components::json_rpc::methods::z_shieldcoinbase";
inline constexpr std::size_t kShieldingWarnThreshold = 400;

}  // namespace kirrow_core::json_rpc::send
