#pragma once
// `z_sendmany` and what it shares with `z_shieldcoinbase`: every refusal that needs no key is made while
// the client waits (fee, recipients, source, policy, proposal), then the seed is decrypted, the spending
// key derived and the seed wiped, and the send is queued as an operation. The queued work takes its
// database connections only while it runs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/json_rpc/methods/sending/send_operation.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "dravo_client_backend/data_api/wallet/input_selection/proposal_read.hpp"
#include "dravo_client_backend/privacy_policy.hpp"
#include "drp321/drp321.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/keystore/keystore.hpp"

namespace kirrow_chain {
class ValidatorRpcClient;
}

namespace kirrow_core::json_rpc::send {

// What the send methods read; built once when the server starts.
struct SendRpcState {
  std::shared_ptr<const BaseRpcState> base;
  std::shared_ptr<OperationQueue> queue;
  std::shared_ptr<keystore::KeyStore> keystore;
  config::BuilderSection builder;
  config::NoteManagementSection note_management;  // how change is split into notes
  std::optional<drp32::SeedFingerprint> legacy_pool_seed;  // features.legacy_pool_seed_fingerprint
  payments::BroadcastSettings broadcast;                   // external.broadcast and the node submission
};

// The state from the wallet's configuration: `[builder]`, `features.legacy_pool_seed_fingerprint`,
// `external.broadcast`, and the node submission through `client` (the pinned-chain check on the Brelm
// chain).
std::shared_ptr<const SendRpcState> send_rpc_state(std::shared_ptr<const BaseRpcState> base,
                                                   std::shared_ptr<OperationQueue> queue,
                                                   std::shared_ptr<keystore::KeyStore> keystore,
                                                   const config::KirrowConfig& config,
                                                   std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client);

struct SendManyArgs {
  std::string fromaddress;
  std::vector<JsonValue> amounts;
  std::optional<std::uint32_t> minconf;
  std::optional<JsonValue> fee;  // null counts as absent
  std::optional<std::string> privacy_policy;
};
OperationResult z_sendmany(const SendRpcState& state, SendManyArgs args);

// Which funds a proposal may spend: the pools and, optionally, transparent addresses or all of them.
struct PaymentSource {
  enum class Transparent : std::uint8_t { None, Any, Listed };
  Transparent transparent = Transparent::None;
  std::vector<dravo_transparent::TransparentAddress> addresses;
  std::set<dravo_client_backend::ShieldedProtocol> pools;
  // A wallet address holds coinbase and received outputs alike, and a send may spend both; the legacy
  // pool of funds (ANY_TADDR) spends only received outputs.
  dravo_client_backend::data_api::input_selection::CoinbaseSelector coinbase =
      dravo_client_backend::data_api::input_selection::CoinbaseSelector::Any;
};

// The payment height windows: boundaries at multiples of `interval` below `widening_height` (the NU7
// height), at multiples of 3 x `interval` from it on; without it, multiples of `interval` throughout.
struct WindowSchedule {
  std::optional<std::uint32_t> widening_height;
  std::uint32_t interval = 144;  // never 0
};
// The greatest window boundary not above `height`.
std::uint32_t boundary_at_or_below(const WindowSchedule& schedule, std::uint32_t height);
// The greatest window boundary strictly below `height`; none for height 0.
std::optional<std::uint32_t> boundary_below(const WindowSchedule& schedule, std::uint32_t height);
// The confirmations that anchor a proposal at the boundary just below the last one at or below
// (target - trusted); none unless that anchor lies strictly between `activation` and the target.
[[nodiscard]] std::optional<dravo_client_backend::ConfirmationsPolicy> window_confirmations_policy(
    const dravo_client_backend::ConfirmationsPolicy& policy, const WindowSchedule& schedule, std::uint32_t target,
    std::uint32_t activation);
// The schedule and the path's activation height (NU6.3) of a network; no activation disables the path.
WindowSchedule window_schedule_of(const dravo_protocol::WalletNetwork& network);
std::optional<std::uint32_t> denominated_activation(const dravo_protocol::WalletNetwork& network);

// A single payment of a denomination value, from a source that may spend Tesmara notes, at or past the
// path's activation: the request may take the denominated path.
bool denominated_candidate(const drp321::TransactionRequest& request, const PaymentSource& source,
                           std::optional<std::uint32_t> activation, std::uint32_t target);

// The proposal of the request from the account under the policies, with the recipients and every step
// checked against the privacy policy and the action limit.
[[nodiscard]] platform::Result<dravo_client_backend::Proposal, ErrorObject> propose_privacy_checked(
    database::DbConnection& conn, const AccountUuid& account, const drp321::TransactionRequest& request,
    dravo_client_backend::PrivacyPolicy policy, const dravo_client_backend::ConfirmationsPolicy& confirmations,
    const PaymentSource& source, std::uint16_t action_limit, const config::NoteManagementSection& notes);

// The seed of the derivation, the spending and viewing keys from it; the seed is wiped on every way out.
// A locked key store is -13, any other key-store failure -20, a derivation failure -5.
struct SpendingKeys {
  dravo_keys::UnifiedSpendingKey usk;
  dravo_keys::UnifiedFullViewingKey ufvk;
};
// The seed is read over the caller's connection.
[[nodiscard]] platform::Result<SpendingKeys, ErrorObject> unlock_spending_keys(
    keystore::KeyStore& keystore, database::DbConnection& conn, const std::array<std::uint8_t, 32>& seed_fingerprint,
    std::uint32_t account_index);

// Queues the send; -7 when the queue is full (the work is dropped unrun, with its keys).
[[nodiscard]] platform::Result<OperationId, ErrorObject> queue_send(const SendRpcState& state, OperationContext context,
                                                                    SendOperationInput input, SendMethod method);

// -8 "Kirrow always calculates fees internally; the fee field must be null." for a non-null fee.
RpcStatus refuse_fee(const std::optional<JsonValue>& fee);

// Registers z_sendmany and z_shieldcoinbase into the `WalletRpc` set.
[[nodiscard]] platform::Status<MethodRegistrationError> register_send_methods(MethodSet& wallet_rpc,
                                                                              std::shared_ptr<const SendRpcState> state);

}  // namespace kirrow_core::json_rpc::send
