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
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_token_primitives {

using PoolHash = brelm_zavi::Hash32;

// The full check of a private-pool proof (the BTC spend's rights proofs, signatures, binding and bundle
// proof) for the 32-byte context it must be bound to: success or the spend verifier's own error.
using PrivatePoolProofVerifier =
    std::function<platform::Status<BtcSpendError>(std::span<const std::uint8_t> proof, const PoolHash& context)>;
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

// Why the rule refuses an operation. The node and the session engine report `message()`, so both show
// the same texts; a part's own error (the proof reader's, the grower's, the verifier's) is kept whole.
namespace private_pool_error {
struct Inactive {
  static constexpr std::string_view kName = "Inactive";
  std::string message() const { return "BTC private pool inactive at candidate height"; }
};
// The payload's shape; `kind` is the wire check's refusal.
struct Shape {
  static constexpr std::string_view kName = "Shape";
  brelm_zavi::PoolWireError kind = brelm_zavi::PoolWireError::Shape;
  std::string message() const { return "invalid BTC private transaction: " + std::string(brelm_zavi::name(kind)); }
  std::string debug() const { return "Shape(" + std::string(brelm_zavi::name(kind)) + ")"; }
};
// An expiry below the height.
struct Expiry {
  static constexpr std::string_view kName = "Expiry";
  std::string message() const { return "BTC private expiry or native fee mismatch"; }
};
// The proof does not read as a private-pool proof.
struct Proof {
  static constexpr std::string_view kName = "Proof";
  BtcSpendError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Proof(" + error.debug() + ")"; }
};
// A zAVI rule on the public side: MissingInput or Owner for an input, Conservation, Amount or Collision.
struct Btc {
  static constexpr std::string_view kName = "Btc";
  brelm_zavi::BtcError error = brelm_zavi::BtcError::Shape;
  std::string message() const { return brelm_zavi::message(error); }
  std::string debug() const { return "Btc(" + std::string(brelm_zavi::name(error)) + ")"; }
};
struct UnknownAnchor {
  static constexpr std::string_view kName = "UnknownAnchor";
  std::string message() const { return "unknown BTC private pool anchor"; }
};
struct NullifierSpent {
  static constexpr std::string_view kName = "NullifierSpent";
  std::string message() const { return "BTC private pool nullifier already spent"; }
};
// A deposit-right entry shorter than its root and nullifier.
struct RightEntryLength {
  static constexpr std::string_view kName = "RightEntryLength";
  std::size_t bytes = 0;
  std::string message() const { return "invalid BTC private transaction: Length"; }
  std::string debug() const { return "RightEntryLength { bytes: " + std::to_string(bytes) + " }"; }
};
struct UnknownRight {
  static constexpr std::string_view kName = "UnknownRight";
  std::string message() const { return "unknown Bitcoin deposit-right anchor or duplicate spend"; }
};
struct MissingTree {
  static constexpr std::string_view kName = "MissingTree";
  std::string message() const { return "missing private-pool tree"; }
};
struct Tree {
  static constexpr std::string_view kName = "Tree";
  PoolTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree(" + error.debug() + ")"; }
};
struct MissingVerifier {
  static constexpr std::string_view kName = "MissingVerifier";
  std::string message() const { return "missing private-pool proof verifier"; }
};
struct Verify {
  static constexpr std::string_view kName = "Verify";
  BtcSpendError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Verify(" + error.debug() + ")"; }
};
}  // namespace private_pool_error
using PrivatePoolError =
    platform::ErrorKinds<private_pool_error::Inactive, private_pool_error::Shape, private_pool_error::Expiry,
                         private_pool_error::Proof, private_pool_error::Btc, private_pool_error::UnknownAnchor,
                         private_pool_error::NullifierSpent, private_pool_error::RightEntryLength,
                         private_pool_error::UnknownRight, private_pool_error::MissingTree, private_pool_error::Tree,
                         private_pool_error::MissingVerifier, private_pool_error::Verify>;

// Refusals in order: Inactive; Shape; Expiry for an expiry below the height; Proof; Btc MissingInput or
// Owner for an input; Btc Conservation when the proof's value balance is not the public outputs less the
// public inputs or the pool would hold less than nothing, Btc Amount when it would hold more than 21
// million bitcoin; UnknownAnchor; NullifierSpent; RightEntryLength or UnknownRight for a deposit right;
// Btc Collision for the public output's id; the grower's refusal; then the verifier's. Nothing changes on
// a refusal.
[[nodiscard]] platform::Status<PrivatePoolError> apply_private_pool_op(brelm_zavi::CompiledBtcPolicy& pool,
                                                                       const brelm_zavi::PrivatePoolPayload& payload,
                                                                       std::uint32_t height, const PoolTreeGrower& grow,
                                                                       const PrivatePoolProofVerifier& verifier);
// The chain's form: the tree grows from the pool's own frontier.
[[nodiscard]] platform::Status<PrivatePoolError> apply_private_pool_op(brelm_zavi::CompiledBtcPolicy& pool,
                                                                       const brelm_zavi::PrivatePoolPayload& payload,
                                                                       std::uint32_t height,
                                                                       const PrivatePoolProofVerifier& verifier);

}  // namespace brelm_token_primitives
