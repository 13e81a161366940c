#pragma once
// Creating transactions from a proposal: one proven, signed transaction per step, transparent outputs
// of one step chained into the inputs of a later one, all of them stored as sent transactions at once.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "dravo_client_backend/data_api/outgoing_key_policy.hpp"
#include "dravo_client_backend/data_api/wallet.hpp"
#include "dravo_client_backend/data_api/wallet_write.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/builder.hpp"
#include "dravo_protocol/network.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/builder.hpp"
#include "velmont_crypto/prover.hpp"

namespace dravo_client_backend::data_api {

// The secrets one step signs with. Held only while the step runs and wiped on every way out of it,
// so no spending material outlives the step whatever the outcome.
class StepSecrets {
 public:
  StepSecrets() = default;
  StepSecrets(const StepSecrets&) = delete;
  StepSecrets& operator=(const StepSecrets&) = delete;
  ~StepSecrets() { wipe(); }

  // Overwrites every held secret with zeros in place and drops the transparent keys.
  void wipe() noexcept;
  // Whether every secret byte still held is zero.
  bool wiped() const noexcept;

  std::vector<velmont_crypto::ExtendedSpendingKey> velmont;
  std::optional<dravo_transparent::TransparentSigningSet> transparent;
  // Signs Tesmara and Harvenel spends alike.
  std::optional<tesmara::SpendAuthorizingKey> action;
};

// A transparent output a built step made, until a later step spends it.
struct PendingTransparentOutput {
  dravo_transparent::TransparentAddress address;
  std::optional<TransparentAddressRef> ref;  // none for an external recipient
  dravo_transparent::OutPoint outpoint;
};
using PendingTransparentOutputs = std::map<StepOutput, PendingTransparentOutput>;

struct BuiltStep {
  dravo_primitives::BuiltTransaction built;
  std::vector<RecordedOutput> outputs;
  std::vector<dravo_transparent::OutPoint> spent_transparent_outputs;
  Dribs fee;
  std::vector<InputPool> input_pools;
};

// A shielded output noted for recording before the build gives it a position.
struct NotedShielded {
  bool internal = false;
  std::optional<dravo_address::ParsedAddress> external_address;
  Dribs value;
  std::optional<dravo_protocol::MemoBytes> memo;
};
// A transparent output in the order it was added to the builder.
struct NotedTransparent {
  RecordedOutput::Recipient recipient = RecordedOutput::Recipient::External;
  StepOutput step_output;
  dravo_transparent::TransparentAddress address;
  std::optional<dravo_address::ParsedAddress> external_address;
  std::optional<TransparentAddressRef> ref;
  Dribs value;
};

// One step laid into the builder from the account's viewing key: spends, transparent inputs, payments
// and change, with the outputs noted per pool in the order they were added. Shared by transaction
// creation, which then proves and signs, and PCDT creation, which hands the parts on unproven.
struct LaidOutStep {
  explicit LaidOutStep(dravo_primitives::TransactionBuilder b) : builder(std::move(b)) {}
  dravo_primitives::TransactionBuilder builder;
  std::vector<dravo_transparent::OutPoint> spent_outputs;
  // Where each transparent input's address sits in the account's key tree; asked of the store once.
  std::map<dravo_transparent::TransparentAddress, TransparentAddressRef> address_metadata;
  std::set<std::pair<std::uint32_t, std::uint32_t>> signing;  // (scope, index) of the transparent inputs
  bool velmont_internal_spend = false;
  std::vector<NotedShielded> velmont, tesmara, harvenel;
  std::vector<NotedTransparent> transparent;
  std::vector<InputPool> input_pools;
  std::uint32_t expiry_height = 0;
};

// What every step of one call shares.
struct CreationContext {
  WalletWrite& store;
  const dravo_protocol::WalletNetwork& network;
  const velmont_crypto::VelmontProver& velmont_prover;
  const tesmara::ActionProvingKeys& action_provers;
  velmont_crypto::RandomSource& rng;
};

// The transaction ids in step order.
[[nodiscard]] platform::Result<std::vector<dravo_primitives::TxId>, WalletBackendError> create_from_proposal(
    const CreationContext& ctx, const dravo_keys::UnifiedSpendingKey& usk, const OutgoingKeyPolicy& ovk_policy,
    const Proposal& proposal, std::optional<std::uint32_t> requested_expiry);

// A step of a proposal and what the account asks of it; everything it refers to outlives the call.
struct StepParams {
  const AccountUuid& account;
  const OutgoingKeyPolicy& ovk_policy;
  const Proposal& proposal;
  std::optional<std::uint32_t> requested_expiry;
  std::chrono::system_clock::time_point now;
  const std::vector<BuiltStep>& prior_results;  // the steps before this one, already built
  std::size_t step_index = 0;
};

// The step to lay out and the viewing key it is laid out from.
struct StepRequest {
  const dravo_keys::UnifiedFullViewingKey& ufvk;
  StepParams params;
};

// A step laid into a new builder: `lay_out_step_inputs` (anchors and spends, expiry and version, then the
// transparent inputs), then `lay_out_step_outputs` with the outgoing-key policy (payments and change).
// PCDT creation picks its account key between the two, once it knows the pools the step spends.
[[nodiscard]] platform::Result<LaidOutStep, WalletBackendError> lay_out_step(
    WalletWrite& store, const dravo_protocol::WalletNetwork& network, const StepRequest& req,
    PendingTransparentOutputs& pending);
[[nodiscard]] platform::Result<LaidOutStep, WalletBackendError> lay_out_step_inputs(
    WalletWrite& store, const dravo_protocol::WalletNetwork& network, const StepRequest& req,
    PendingTransparentOutputs& pending);
[[nodiscard]] platform::Status<WalletBackendError> lay_out_step_outputs(WalletWrite& store,
                                                                        const dravo_protocol::WalletNetwork& network,
                                                                        const StepRequest& req,
                                                                        const OutgoingKeyPolicy& ovk_policy,
                                                                        LaidOutStep& out);

// The step to build and the key that signs it.
struct BuildStepRequest {
  const dravo_keys::UnifiedSpendingKey& usk;
  StepParams params;
};

// One step; `secrets` is filled for the build and wiped before the call returns.
[[nodiscard]] platform::Result<BuiltStep, WalletBackendError> build_proposal_step(const CreationContext& ctx,
                                                                                const BuildStepRequest& req,
                                                                                PendingTransparentOutputs& pending,
                                                                                StepSecrets& secrets);

// The note the action at `position` carries for this key; nothing for every reason it does not open.
[[nodiscard]] std::optional<tesmara::DecryptedOutput> decrypt_bundle_action(
    const dravo_primitives::ActionBundle& bundle, std::size_t position, const tesmara::IncomingViewingKey& ivk);

// Why a unified address with expiry metadata cannot be paid by a transaction of this target and expiry
// height created at `now`; none when it can.
std::optional<UnpayableReason> unified_address_unpayable(const dravo_address::UnifiedAddressContainer& address,
                                                         std::uint32_t target_height, std::uint32_t expiry_height,
                                                         std::chrono::system_clock::time_point now);

}  // namespace dravo_client_backend::data_api
