#pragma once
// A confirmed private-pool operation replayed on the wallet's view of the pool: checked in the order and
// with the texts of the chain's own rule, then applied together with the wallet's share of it (its new
// notes, its spent notes and claimed rights), so the view and the wallet's trees move as one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"
#include "tesmara/keys.hpp"
#include "zavi_engine/scan_steps.hpp"

namespace zavi_engine {

// The full check of a pool operation's proof for the 32-byte context it must be bound to.
using PoolProofVerifier =
    std::function<platform::Status<std::string>(std::span<const std::uint8_t> proof, const ScanBytes32& context)>;
// The token library's verification through its process-wide cache of recent successes.
const PoolProofVerifier& pool_proof_verifier();

// Refusals in order: "BTC private pool inactive at candidate height"; "invalid BTC private transaction: "
// and the shape kind; "BTC private expiry or native fee mismatch" for an expiry below the height; the
// proof reader's text; "BTC: MissingInput" or "BTC: Owner" for a public input; "BTC: Conservation" when the
// proof's value balance is not the public outputs less the public inputs or the pool would hold less
// than nothing, "BTC: Amount" past 21 million bitcoin; "unknown BTC private pool anchor"; "BTC private pool
// nullifier already spent"; "unknown Bitcoin deposit-right anchor or duplicate spend"; "BTC: Collision"
// for the public output's id; "private BTC commitment tree mismatch" when the wallet's tree is not the
// pool's; the tree's text; then the verifier's text. Nothing changes on a refusal.
[[nodiscard]] platform::Result<PrivateScanResult, std::string> replay_private_pool_operation(
    brelm_zavi::CompiledBtcPolicy& pool, WalletScanState& wallet, const tesmara::FullViewingKey& keys,
    const brelm_zavi::PrivatePoolPayload& payload, std::uint32_t height, const PoolProofVerifier& verifier);

}  // namespace zavi_engine
