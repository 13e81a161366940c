#pragma once
// The last check of built transactions before they reach the network, and their broadcast. The check
// distrusts the wallet database: every transparent output must be a requested payment or an address
// derived afresh from the account's own key, and every requested transparent payment must be there.
// A failed check, or broadcasting turned off, leaves the transactions recorded as sent and not sent.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "dravo_client_backend/proposal.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/result.hpp"

namespace kirrow_core::payments {

// A JSON-RPC error object (legacy code and message).
struct PaymentRpcError {
  int code = 0;
  std::string message;
  friend bool operator==(const PaymentRpcError&, const PaymentRpcError&) = default;
};

struct SendResult {
  std::optional<std::string> txid;  // exactly when one transaction was built
  std::vector<std::string> txids;   // display form, step order
  bool broadcast = false;
  // {"txid":..., "txids":[...], "broadcast":...}, "txid" only when present.
  std::string to_json() const;
  friend bool operator==(const SendResult&, const SendResult&) = default;
};

// The store reads the check needs; errors are the store's display text.
class SendCheckStore {
 public:
  virtual ~SendCheckStore() = default;
  [[nodiscard]] virtual platform::Result<std::optional<dravo_primitives::Transaction>, std::string> read_transaction(
      const dravo_primitives::TxId& txid) = 0;
  [[nodiscard]] virtual platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, std::string>
  transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) = 0;
};

struct ExpectedPayment {
  dravo_transparent::TransparentAddress address;
  std::uint64_t value = 0;
};
// Per step, the transparent payments its transaction must carry.
[[nodiscard]] platform::Result<std::vector<std::vector<ExpectedPayment>>, PaymentRpcError> expected_transparent_payments(
    const dravo_client_backend::Proposal& proposal);

// Sends one transaction to the node; the error is the failure's own text.
using Broadcaster = std::function<platform::Result<platform::Unit, std::string>(const dravo_primitives::Transaction&)>;

struct BroadcastSettings {
  bool broadcast = true;  // `external.broadcast`
  Broadcaster send;
};

[[nodiscard]] platform::Result<SendResult, PaymentRpcError> verify_and_broadcast(
    const std::vector<dravo_primitives::TxId>& txids, const dravo_client_backend::Proposal& proposal,
    const dravo_transparent::TransparentAccountPubKey* transparent_key,
    const dravo_client_backend::data_api::AccountUuid& account, SendCheckStore& store,
    const dravo_protocol::WalletNetwork& network, const BroadcastSettings& settings);

}  // namespace kirrow_core::payments
