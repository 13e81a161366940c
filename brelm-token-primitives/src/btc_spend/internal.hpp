#pragma once
// Pieces the spend reader, verifier and builder share.
#include "brelm_token_primitives/btc_spend.hpp"

namespace brelm_token_primitives::detail {

// The effects of a read spend: its rights' roots and nullifiers, then the bundle's.
// The bundle's own binding key plus every right's value commitment.
platform::Result<reddsa::redmoravi::BindingVerificationKey, BtcSpendError> combined_binding_key(
    const reddsa::redmoravi::BindingVerificationKey& own, std::span<const BtcSpendRight> rights);

BtcSpendEffects spend_effects(std::span<const BtcSpendRight> rights, TokenBundleEffects bundle);

}  // namespace brelm_token_primitives::detail
