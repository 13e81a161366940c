#pragma once
// The facts about one decrypted transaction that the wallet's writes store with it.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_client_backend/decrypt/decrypt_transaction.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/value.hpp"

namespace kirrow_core::commands {

struct TransactionSummary {
  std::optional<std::uint32_t> tesmara_actions;   // always present; 0 without a bundle
  std::optional<std::uint32_t> harvenel_actions;  // always present; 0 without a bundle
  std::optional<std::uint64_t> single_harvenel_value;  // dribs, at most kMaxMoney
  bool has_transparent_or_velmont = false;
  bool all_tesmara_outputs_to_self = false;
  bool window_aligned_expiry = false;
  std::optional<bool> further_flag_a;  // left absent here
  std::optional<bool> further_flag_b;  // left absent here
};

// Expiry heights on this grid (and at least two steps up) are window aligned.
inline constexpr std::uint32_t kExpiryWindow = 34'560;

template <class AccountId>
using DecryptedActionOutputs =
    std::vector<dravo_client_backend::decrypt::DecryptedShieldedOutput<tesmara::Note, AccountId>>;

template <class AccountId>
TransactionSummary transaction_summary(const dravo_primitives::TransactionData& tx,
                                       const DecryptedActionOutputs<AccountId>& tesmara_outputs,
                                       const DecryptedActionOutputs<AccountId>& harvenel_outputs) {
  using Kind = dravo_client_backend::decrypt::TransferType::Kind;
  TransactionSummary s;
  s.tesmara_actions = tx.tesmara_bundle ? static_cast<std::uint32_t>(tx.tesmara_bundle->actions().size()) : 0u;
  s.harvenel_actions = tx.harvenel_bundle ? static_cast<std::uint32_t>(tx.harvenel_bundle->actions().size()) : 0u;
  const bool transparent = tx.transparent_bundle && (!tx.transparent_bundle->vin.empty() || !tx.transparent_bundle->vout.empty());
  const bool velmont = tx.velmont_bundle && (!tx.velmont_bundle->spends.empty() || !tx.velmont_bundle->outputs.empty());
  s.has_transparent_or_velmont = transparent || velmont;
  s.all_tesmara_outputs_to_self = !tesmara_outputs.empty();
  for (const auto& o : tesmara_outputs) {
    // Code 1 of the transfer types: sent by the wallet to itself.
    if (o.transfer_type.kind() != Kind::WalletInternal) {
      s.all_tesmara_outputs_to_self = false;
      break;
    }
  }
  if (harvenel_outputs.size() == 1 && harvenel_outputs[0].note.value.inner() <= dravo_protocol::kMaxMoney) {
    s.single_harvenel_value = harvenel_outputs[0].note.value.inner();
  }
  s.window_aligned_expiry = tx.expiry_height >= 2 * kExpiryWindow && tx.expiry_height % kExpiryWindow == 0;
  return s;
}

}  // namespace kirrow_core::commands
