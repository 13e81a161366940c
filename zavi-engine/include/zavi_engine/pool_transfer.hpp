#pragma once
// The Brelm pool transfer: one proven and signed version-6 transaction that spends notes of the chain's
// own shielded pool (Harvenel), optionally pays one Harvenel receiver, optionally returns change to the
// wallet and may carry a transparent part. Its proof and signatures are verified before it is answered.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelm_token_primitives/witness_tree.hpp"
#include "dravo_transparent/builder.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

inline constexpr std::size_t kMaxPoolTransferInputs = 8;
inline constexpr std::uint32_t kMaxPoolExpiryHeight = 499'999'999;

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
  [[nodiscard]] virtual Result<tesmara::Anchor> root() const = 0;
  // One path per leaf, in order, each hashing the leaf to root(); the first failure is the whole answer.
  [[nodiscard]] virtual Result<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const = 0;
};

// A tree with no leaf: the empty root, and no path.
class EmptyPoolCommitmentTree final : public PoolCommitmentTree {
 public:
  [[nodiscard]] Result<tesmara::Anchor> root() const override;
  [[nodiscard]] Result<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override;
};

// The wallet's persistent note tree: the token-note witness collection gives the paths, with its texts.
class WalletTreeView final : public PoolCommitmentTree {
 public:
  explicit WalletTreeView(const brelm_token_primitives::WalletCommitmentTree& tree) : tree_(tree) {}
  [[nodiscard]] Result<tesmara::Anchor> root() const override;
  [[nodiscard]] Result<std::vector<tesmara::MerklePath>> paths(std::span<const PoolLeaf> leaves) const override;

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

// The serialized transaction, or the first failure's text. `key_material` is a 32-byte token key or a
// 64-byte wallet seed; `change` 0 adds no change output. The transparent part is consumed.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_pool_transfer(
    std::span<const std::uint8_t> key_material, const PoolCommitmentTree& tree, std::span<const PoolInput> inputs,
    const std::optional<PoolPayment>& payment, std::uint64_t change, std::uint64_t fee, std::uint32_t expiry_height,
    dravo_transparent::TransparentBuilder transparent, const dravo_transparent::TransparentSigningSet& signing);

}  // namespace zavi_engine
