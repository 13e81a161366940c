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
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace kirrow_core::payments {

// A transaction the node answered with a refusal that holds for good: it can never be mined.
struct NodeRefusal {
  dravo_primitives::TxId txid;
  std::string reason;  // the node's own text
  friend bool operator==(const NodeRefusal&, const NodeRefusal&) = default;
};

// A JSON-RPC error object (legacy code and message). `refused` names the transaction the node refused, for
// the caller to record once it may write to the wallet.
struct PaymentRpcError {
  int code = 0;
  std::string message;
  std::optional<NodeRefusal> refused = std::nullopt;
  friend bool operator==(const PaymentRpcError&, const PaymentRpcError&) = default;
};

struct SendResult {
  std::optional<std::string> txid;  // exactly when one transaction was built
  std::vector<std::string> txids;   // display form, step order
  bool broadcast = false;
  // Why the node does not hold the transactions yet, when it did not take one: they stay pending with their
  // inputs held and are sent again after each block until mined, conflicted or expired.
  std::optional<std::string> pending;
  // {"txid":..., "txids":[...], "broadcast":..., "pending":...}, "txid" and "pending" only when present.
  std::string to_json() const;
  friend bool operator==(const SendResult&, const SendResult&) = default;
};

// Why a read of the send check failed; `text` is the store's display text.
namespace send_check_error {
struct TransactionUnreadable {
  static constexpr std::string_view kName = "TransactionUnreadable";
  std::string text;
  std::string message() const { return text; }
};
struct AddressUnreadable {
  static constexpr std::string_view kName = "AddressUnreadable";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace send_check_error
using SendCheckError =
    platform::ErrorKinds<send_check_error::TransactionUnreadable, send_check_error::AddressUnreadable>;

// The store reads the check needs.
class SendCheckStore {
 public:
  virtual ~SendCheckStore() = default;
  [[nodiscard]] virtual platform::Result<std::optional<dravo_primitives::Transaction>, SendCheckError> read_transaction(
      const dravo_primitives::TxId& txid) = 0;
  [[nodiscard]] virtual platform::Result<std::optional<dravo_client_backend::data_api::TransparentAddressRef>, SendCheckError>
  transparent_address_metadata(const dravo_client_backend::data_api::AccountUuid& account,
                               const dravo_transparent::TransparentAddress& address) = 0;
};

struct ExpectedPayment {
  dravo_transparent::TransparentAddress address;
  std::uint64_t value = 0;
};
// The transparent payments one step's transaction must carry, in payment-index order; the address of
// each is converted for the wallet's network first.
[[nodiscard]] platform::Result<std::vector<ExpectedPayment>, PaymentRpcError> proposal_step_transparent_payments(
    const dravo_client_backend::ProposalStep& step, const dravo_protocol::WalletNetwork& network);

// Why a transaction did not reach the node. `refused`: the node answered and refused it for good (a
// consensus or mempool rejection), so it can never be mined; otherwise (no answer, a busy node, one that
// holds it already) it may still be. `unanswered`: the node gave no answer at all (not reachable, or the
// exchange broke off); the running wallet sends the stored transaction once the node is back.
struct BroadcastFailure {
  std::string text;  // the failure's own text
  bool refused = false;
  bool unanswered = false;
};
// The node's answer: the id text of the transaction it took.
using BroadcastResult = platform::Result<std::string, BroadcastFailure>;
// Sends one transaction to the node.
using Broadcaster = std::function<BroadcastResult(const dravo_primitives::Transaction&)>;

struct BroadcastSettings {
  bool broadcast = true;  // `external.broadcast`
  Broadcaster send;
};

// Checks every transaction, then broadcasts them in step order. A stored transaction is the send's
// outcome: when the node cannot be reached, or answers anything but a refusal for good, the send succeeds
// all the same, the transactions not yet sent waiting in the store for the running wallet to send again; a
// refusal for good fails the send.
[[nodiscard]] platform::Result<SendResult, PaymentRpcError> verify_and_broadcast(
    const std::vector<dravo_primitives::TxId>& txids, const dravo_client_backend::Proposal& proposal,
    const dravo_transparent::TransparentAccountPubKey* transparent_key,
    const dravo_client_backend::data_api::AccountUuid& account, SendCheckStore& store,
    const dravo_protocol::WalletNetwork& network, const BroadcastSettings& settings);
// The two halves of it: the check, which reads the store (run it inside a read helper), and the broadcast
// of the transactions it kept, which asks the node (run it with no lock or connection held, so that a node
// slow to answer holds up no other work of the wallet).
[[nodiscard]] platform::Result<std::vector<dravo_primitives::Transaction>, PaymentRpcError> verify_sends(
    const std::vector<dravo_primitives::TxId>& txids, const dravo_client_backend::Proposal& proposal,
    const dravo_transparent::TransparentAccountPubKey* transparent_key,
    const dravo_client_backend::data_api::AccountUuid& account, SendCheckStore& store,
    const dravo_protocol::WalletNetwork& network);
[[nodiscard]] platform::Result<SendResult, PaymentRpcError> broadcast_sends(
    const std::vector<dravo_primitives::TxId>& txids, const std::vector<dravo_primitives::Transaction>& kept,
    const BroadcastSettings& settings);

}  // namespace kirrow_core::payments
