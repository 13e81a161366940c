#pragma once
// The Brelm pool transfer: one proven and signed version-6 transaction that spends notes of the chain's
// own shielded pool (Harvenel), optionally pays one Harvenel receiver, optionally returns change to the
// wallet and may carry a transparent part. Its proof and signatures are verified before it is answered.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "brelm_token_primitives/witness_tree.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/error_kinds.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/witness.hpp"

namespace zavi_engine {

inline constexpr std::size_t kMaxPoolTransferInputs = 8;
inline constexpr std::uint32_t kMaxPoolExpiryHeight = 499'999'999;

// Why the wallet's note tree gives no anchor or path.
namespace pool_witness_error {
// No path for a leaf, or fewer paths than leaves.
struct MissingWitness {
  static constexpr std::string_view kName = "MissingWitness";
  std::string message() const { return "missing wallet witness"; }
};
// The token-note witness collection's refusal.
struct Witness {
  static constexpr std::string_view kName = "Witness";
  NoteWitnessError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Witness(" + error.debug() + ")"; }
};
// A root or path node that is no note commitment tree node.
struct Commitment {
  static constexpr std::string_view kName = "Commitment";
  std::string message() const { return "invalid note commitment"; }
};
// The root of a session's carrier tree did not compute.
struct CarrierTree {
  static constexpr std::string_view kName = "CarrierTree";
  carrier::CarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "CarrierTree(" + error.debug() + ")"; }
};
}  // namespace pool_witness_error
using PoolWitnessError =
    platform::ErrorKinds<pool_witness_error::MissingWitness, pool_witness_error::Witness,
                         pool_witness_error::Commitment, pool_witness_error::CarrierTree>;
template <class T>
using PoolWitnessResult = platform::Result<T, PoolWitnessError>;

// Why a pool transfer was not built; `message()` is the former text.
namespace pool_transfer_error {
// A zero or too large fee, an expiry height out of range, or too many inputs.
struct Shape {
  static constexpr std::string_view kName = "Shape";
  std::string message() const { return "invalid BRELM pool transfer"; }
};
struct Key {
  static constexpr std::string_view kName = "Key";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Key(" + error.debug() + ")"; }
};
// An input not of this key, declared at another value, or spent twice.
struct Input {
  static constexpr std::string_view kName = "Input";
  std::string message() const { return "invalid or duplicate BRELM input"; }
};
struct Tree {
  static constexpr std::string_view kName = "Tree";
  PoolWitnessError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree(" + error.debug() + ")"; }
};
// Shown in the builder's debug form.
struct Builder {
  static constexpr std::string_view kName = "Builder";
  tesmara::ActionBuildError error;
  std::string message() const { return tesmara::action_build_error_debug(error); }
};
struct Spend {
  static constexpr std::string_view kName = "Spend";
  tesmara::SpendError error;
  std::string message() const { return tesmara::to_string(error); }
};
struct Output {
  static constexpr std::string_view kName = "Output";
  tesmara::OutputError error;
  std::string message() const { return tesmara::to_string(error); }
};
struct PaymentAmount {
  static constexpr std::string_view kName = "PaymentAmount";
  std::string message() const { return "invalid BRELM payment amount"; }
};
struct Receiver {
  static constexpr std::string_view kName = "Receiver";
  std::string message() const { return "invalid Harvenel receiver"; }
};
struct Empty {
  static constexpr std::string_view kName = "Empty";
  std::string message() const { return "empty BRELM pool transfer"; }
};
struct TransparentValue {
  static constexpr std::string_view kName = "TransparentValue";
  dravo_protocol::AmountRangeError error;
  std::string message() const { return std::string(error.message()); }
};
struct Unbalanced {
  static constexpr std::string_view kName = "Unbalanced";
  std::string message() const { return "BRELM pool transfer does not balance"; }
};
struct TransparentSigning {
  static constexpr std::string_view kName = "TransparentSigning";
  dravo_transparent::TransparentBuildError error;
  std::string message() const { return error.message(); }
};
// Shown in the prover's debug form.
struct Proof {
  static constexpr std::string_view kName = "Proof";
  tesmara::ActionProofError error;
  std::string message() const { return error.debug(); }
};
struct ProofSize {
  static constexpr std::string_view kName = "ProofSize";
  std::string message() const { return "BRELM pool transfer proof has a non-canonical size"; }
};
struct ProofVerify {
  static constexpr std::string_view kName = "ProofVerify";
  std::string message() const { return "BRELM pool transfer proof does not verify"; }
};
// The transaction id or the serialization refused: the transaction writer's text, kept as text so that the
// transaction library stays a private link of the engine.
struct Transaction {
  static constexpr std::string_view kName = "Transaction";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace pool_transfer_error
using PoolTransferError =
    platform::ErrorKinds<pool_transfer_error::Shape, pool_transfer_error::Key, pool_transfer_error::Input,
                         pool_transfer_error::Tree, pool_transfer_error::Builder, pool_transfer_error::Spend,
                         pool_transfer_error::Output, pool_transfer_error::PaymentAmount,
                         pool_transfer_error::Receiver, pool_transfer_error::Empty,
                         pool_transfer_error::TransparentValue, pool_transfer_error::Unbalanced,
                         pool_transfer_error::TransparentSigning, pool_transfer_error::Proof,
                         pool_transfer_error::ProofSize, pool_transfer_error::ProofVerify,
                         pool_transfer_error::Transaction>;

// A spent note's place in the wallet's note commitment tree.
struct PoolLeaf {
  std::uint32_t position = 0;
  Bytes32 cmx{};
};

// The wallet's note commitment tree as the builder uses it: the anchor and the paths of the spent notes.
// The session's persistent tree implements it; the builder never changes it.
class PoolCommitmentTree {
 public:
  virtual ~PoolCommitmentTree() = default;
  [[nodiscard]] virtual PoolWitnessResult<tesmara::Anchor> root() const = 0;
  // One path per leaf, in order, each hashing the leaf to root(); the first failure is the whole answer.
  [[nodiscard]] virtual PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const = 0;
};

// A tree with no leaf: the empty root, and no path.
class EmptyPoolCommitmentTree final : public PoolCommitmentTree {
 public:
  [[nodiscard]] PoolWitnessResult<tesmara::Anchor> root() const override;
  [[nodiscard]] PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override;
};

// The wallet's persistent note tree: the token-note witness collection gives the paths.
class WalletTreeView final : public PoolCommitmentTree {
 public:
  explicit WalletTreeView(const brelm_token_primitives::WalletCommitmentTree& tree) : tree_(tree) {}
  [[nodiscard]] PoolWitnessResult<tesmara::Anchor> root() const override;
  [[nodiscard]] PoolWitnessResult<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override;

 private:
  const brelm_token_primitives::WalletCommitmentTree& tree_;
};

struct PoolInput {
  Bytes32 nullifier{};
  std::uint64_t value = 0;  // declared value, drib
  tesmara::Note note;
  std::uint32_t position = 0;
};

struct PoolPayment {
  std::array<std::uint8_t, 43> receiver{};  // raw Harvenel address: diversifier, then transmission key
  std::uint64_t amount = 0;
};

// The serialized transaction, or the first failure. `key_material` is a 32-byte token key or a
// 64-byte wallet seed; `change` 0 adds no change output. The transparent part is consumed.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, PoolTransferError> build_pool_transfer(
    std::span<const std::uint8_t> key_material, const PoolCommitmentTree& tree, std::span<const PoolInput> inputs,
    const std::optional<PoolPayment>& payment, std::uint64_t change, std::uint64_t fee, std::uint32_t expiry_height,
    dravo_transparent::TransparentBuilder transparent, const dravo_transparent::TransparentSigningSet& signing);

}  // namespace zavi_engine
