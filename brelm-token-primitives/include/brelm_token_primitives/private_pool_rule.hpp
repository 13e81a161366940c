#pragma once
// The state rule of a private-pool operation, shared by the node's block application and the session
// engine's replay so both accept exactly the same operations with the same texts: public utxos, private
// notes and deposit rights are spent into new notes and at most one public output.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "brelm_token_primitives/btc_spend_error.hpp"
#include "brelm_token_primitives/token_bundle_error.hpp"
#include "brelm_token_primitives/witness_tree_error.hpp"
#include "platform/error_kinds.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"

namespace brelm_token_primitives {

using PoolHash = brelm_zavi::Hash32;

// The full check of a private-pool proof (the BTC spend's rights proofs, signatures, binding and bundle
// proof) for the 32-byte context it must be bound to: success or the verifier's own text.
using PrivatePoolProofVerifier =
    std::function<platform::Status<std::string>(std::span<const std::uint8_t> proof, const PoolHash& context)>;
// Verification through the process-wide cache of recent successes.
const PrivatePoolProofVerifier& private_pool_proof_verifier();

// What the proof's signatures sign: the operation's public effects hash under the pool's context, so a
// proof cannot be carried over to other inputs, outputs, fee or expiry.
PoolHash private_pool_proof_context(const brelm_zavi::BtcPolicy& policy, const brelm_zavi::PrivatePoolPayload& payload);

// The pool's commitment tree once an operation's note commitments are appended.
struct PoolTreeGrowth {
  std::uint64_t size = 0;
  std::array<std::optional<PoolHash>, 33> frontier{};
  PoolHash root{};
};
// Why a grower refuses. The chain's grower only answers `Tree`; the session engine's also reads the
// operation's spend for the wallet's notes (`Spend`, `Notes`) and checks that its tree is the pool's.
namespace pool_tree_error {
struct Tree {
  static constexpr std::string_view kName = "Tree";
  WitnessTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree(" + error.debug() + ")"; }
};
struct Spend {
  static constexpr std::string_view kName = "Spend";
  BtcSpendError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Spend(" + error.debug() + ")"; }
};
struct Notes {
  static constexpr std::string_view kName = "Notes";
  TokenBundleError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Notes(" + error.debug() + ")"; }
};
struct Mismatch {
  static constexpr std::string_view kName = "Mismatch";
  std::string message() const { return "private BTC commitment tree mismatch"; }
};
}  // namespace pool_tree_error
using PoolTreeError = platform::ErrorKinds<pool_tree_error::Tree, pool_tree_error::Spend, pool_tree_error::Notes,
                                           pool_tree_error::Mismatch>;

// Grows a copy of the pool's tree by the commitments (action order), or refuses. The chain keeps only a
// frontier; the session engine grows its wallet tree, which holds the same leaves.
using PoolTreeGrower = std::function<platform::Result<PoolTreeGrowth, PoolTreeError>(std::span<const PoolHash> commitments)>;
// The chain's: from the pool's own frontier ("invalid note commitment", "wallet commitment tree full", or
// the frontier's refusal).
[[nodiscard]] platform::Result<PoolTreeGrowth, WitnessTreeError> grow_pool_frontier(
    const brelm_zavi::CompiledBtcPolicy& pool, std::span<const PoolHash> commitments);

// Appends note commitments to the pool's tree and records the root after them among the known roots;
// nothing changes on failure.
[[nodiscard]] platform::Status<WitnessTreeError> append_private_pool_commitments(
    brelm_zavi::CompiledBtcPolicy& pool, std::span<const PoolHash> commitments);

// Refusals in order: "BTC private pool inactive at candidate height"; "invalid BTC private transaction: "
// and the shape kind; "BTC private expiry or native fee mismatch" for an expiry below the height; the
// proof reader's text; MissingInput or Owner for an input; Conservation when the proof's value balance
// is not the public outputs less the public inputs or the pool would hold less than nothing, Amount when
// it would hold more than 21 million bitcoin; "unknown BTC private pool anchor"; "BTC private pool
// nullifier already spent"; "unknown Bitcoin deposit-right anchor or duplicate spend"; Collision for the
// public output's id; the grower's text; then the verifier's text. Nothing changes on a refusal.
[[nodiscard]] platform::Status<std::string> apply_private_pool_op(brelm_zavi::CompiledBtcPolicy& pool,
                                                                  const brelm_zavi::PrivatePoolPayload& payload,
                                                                  std::uint32_t height, const PoolTreeGrower& grow,
                                                                  const PrivatePoolProofVerifier& verifier);
// The chain's form: the tree grows from the pool's own frontier.
[[nodiscard]] platform::Status<std::string> apply_private_pool_op(brelm_zavi::CompiledBtcPolicy& pool,
                                                                  const brelm_zavi::PrivatePoolPayload& payload,
                                                                  std::uint32_t height,
                                                                  const PrivatePoolProofVerifier& verifier);

}  // namespace brelm_token_primitives
