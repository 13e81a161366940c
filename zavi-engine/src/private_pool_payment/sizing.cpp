// Payload sizing and the choice of the notes and deposit rights that pay a private payment.
#include <algorithm>

#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::private_pool {

using platform::err;

PrivateResult<std::uint64_t> private_bundle_size(std::size_t spends, std::size_t outputs) {
  // A spend and an output share one action, so the larger count decides: 3 spends and 2 outputs
  // need 3 actions.
  const std::size_t actions = std::max(spends, outputs);
  if (actions > kMaxActions) return err(PrivatePaymentError(private_payment_error::TooManyActions{}));
  // Small bundles are padded up to kMinActions and pay for that many actions.
  return std::max(actions, kMinActions) * kActionSize + kBundleOverhead;
}

platform::Result<std::uint64_t, brelm_zavi::PoolWireError> full_payload_size(std::size_t inputs, std::size_t outputs,
                                                                           std::uint64_t bundle) {
  using E = brelm_zavi::PoolWireError;
  // The counts and the bundle are bounded before they are multiplied and added, and the sum is
  // then held to the same limit.
  if (outputs > kMaxPublicOutputs || inputs > kMaxPublicInputs || bundle < 1 || bundle > kSizeLimit)
    return err(E::Length);
  const std::uint64_t size = bundle + kPublicInputSize * inputs + kPublicOutputSize * outputs + kFixedPayloadBytes;
  if (size > kSizeLimit) return err(E::Length);
  return size;
}

// Tries each number i of leading deposit rights, tops the sum up with notes in stored order, and
// keeps the try with the smallest payload.
PrivateResult<PrivateSelection> select_private_notes(const WalletScanState& state, std::uint64_t target, bool unshield) {
  std::optional<PrivateSelection> best;
  std::uint64_t best_size = 0;
  const std::size_t max_rights = std::min(state.deposit_rights.size(), kMaxSelected);
  for (std::size_t i = 0; i <= max_rights; ++i) {
    // 128 bits: sixteen record values cannot wrap it.
    unsigned __int128 sum = 0;
    for (std::size_t r = 0; r < i; ++r) sum += state.deposit_rights[r].amount;
    std::size_t d = 0;
    while (sum < target && d < kMaxSelected && d < state.notes.size()) sum += state.notes[d++].value;
    // A try must reach the target, and its excess must fit the 64-bit change field.
    if (sum < target || sum - target > UINT64_MAX) continue;
    // Paying 70 from one note of 100 privately makes two outputs, the payment and change of 30,
    // hence two actions; an unshield makes just the change.
    const std::size_t outputs = (unshield ? 0 : 1) + (sum != target ? 1 : 0);
    const std::size_t actions = std::max(outputs, d);
    std::uint64_t bundle = std::max(actions, kMinActions) * kActionSize + kBundleOverhead;
    if (i > 0) bundle += kRightProofSize * i + kRightSectionOverhead;
    auto size = full_payload_size(0, unshield ? 1 : 0, bundle);
    if (!size) continue;
    // The strict comparison keeps the earlier try on a tie, the one with fewer rights.
    if (!best || size.value() < best_size) {
      best = PrivateSelection{d, i, static_cast<std::uint64_t>(sum - target)};
      best_size = size.value();
    }
  }
  if (!best) return err(PrivatePaymentError(private_payment_error::Insufficient{}));
  return *best;
}

}  // namespace zavi_engine::private_pool
