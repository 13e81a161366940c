#pragma once
// The state rules of the two fee-paying zAVI envelopes: a utxo transfer moves public zAVI utxos between
// owners; a private-pool operation spends public utxos, private notes and deposit rights into new notes
// and at most one public output. Both check everything before changing the state, so a refusal leaves
// it as it was.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "norla_state/zavi/transaction.hpp"
#include "platform/result.hpp"

namespace norla_state::zavi {

// The full check of a private-pool proof (the BTC spend's rights proofs, signatures, binding and bundle
// proof) for the 32-byte context it must be bound to: success or the verifier's own text.
using PrivatePoolProofVerifier =
    std::function<platform::Status<std::string>(std::span<const std::uint8_t> proof, const Hash32& context)>;
// The node's: the token library's verification through its process-wide cache of recent successes.
const PrivatePoolProofVerifier& private_pool_proof_verifier();

// What the proof's signatures sign: the operation's public effects hash under the state's pool context,
// so a proof cannot be carried over to other inputs, outputs, fee or expiry.
Hash32 private_pool_proof_context(const ZaviState& state, const brelm_zavi::PrivatePoolPayload& payload);

// Refusals are BtcError texts ("BTC: <kind>"): Inactive below the policy's activation height, Expired
// for an expiry below the height, Shape for a repeated input, Amount for an output outside 1 to 21
// million bitcoin or a total beyond it, MissingInput, Owner (wrong key or signature), Conservation
// (inputs and outputs differ), Collision (an output id already present).
[[nodiscard]] platform::Status<std::string> apply_utxo_transfer(ZaviState& state, const UtxoTransfer& transfer,
                                                                std::uint32_t height);

// Refusals in order: "BTC private pool inactive at candidate height"; "invalid BTC private transaction: "
// and the shape kind; "BTC private expiry or native fee mismatch" for an expiry below the height; the
// proof reader's text; MissingInput or Owner for an input; Conservation when the proof's value balance
// is not the public outputs less the public inputs or the pool would hold less than nothing, Amount when
// it would hold more than 21 million bitcoin; "unknown BTC private pool anchor"; "BTC private pool
// nullifier already spent"; "unknown Bitcoin deposit-right anchor or duplicate spend"; Collision for the
// public output's id; the tree's text; then the verifier's text.
[[nodiscard]] platform::Status<std::string> apply_private_pool_op(ZaviState& state, const PrivatePoolOp& op,
                                                                  std::uint32_t height,
                                                                  const PrivatePoolProofVerifier& verifier);

// Appends note commitments to the private-pool tree and records the root after them among the known
// roots ("invalid note commitment", "wallet commitment tree full", or the frontier's text; nothing
// changes on failure).
[[nodiscard]] platform::Status<std::string> append_private_pool_commitments(brelm_zavi::CompiledBtcPolicy& pool,
                                                                            std::span<const Hash32> commitments);

// The node's block rules: both rules above, private-pool proofs checked by the node's verifier. The
// publication budget is left to the caller.
ZaviBlockRules node_zavi_block_rules();

}  // namespace norla_state::zavi
