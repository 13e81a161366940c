#pragma once
// A confirmed private-pool operation replayed on the wallet's view of the pool: the chain's own rule, with
// the wallet's tree as the pool's tree, so the view and the wallet's trees (its new notes, spent notes and
// claimed rights) move as one.
#include <cstdint>
#include <string>

#include "brelm_token_primitives/private_pool_rule.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"
#include "tesmara/keys.hpp"
#include "zavi_engine/scan_steps.hpp"

namespace zavi_engine {

// The rule's refusals (brelm_token_primitives::apply_private_pool_op) as its own error; the grower's refusal
// is its `Tree` kind, `Mismatch` when the wallet's tree is not the pool's. Nothing changes on a refusal.
[[nodiscard]] platform::Result<PrivateScanResult, brelm_token_primitives::PrivatePoolError> replay_private_pool_operation(
    brelm_zavi::CompiledBtcPolicy& pool, WalletScanState& wallet, const tesmara::FullViewingKey& keys,
    const brelm_zavi::PrivatePoolPayload& payload, std::uint32_t height,
    const brelm_token_primitives::PrivatePoolProofVerifier& verifier);

}  // namespace zavi_engine
