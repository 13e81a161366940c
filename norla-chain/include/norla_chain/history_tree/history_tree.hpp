#pragma once
// The chain history tree: a Merkle mountain range with one leaf per block, restarted at the first block of
// every network upgrade from Lunderset on. Between appends it holds only the MMR peaks.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/primitives/dravo_history.hpp"
#include "ternak/scalar.hpp"

namespace norla_chain::history_tree {

namespace dh = primitives::dravo_history;
using ChainHistoryMmrRootHash = std::array<std::uint8_t, 32>;
// ChainHistoryMmrRootHash("<64 hex digits, byte-reversed>")
std::string chain_history_root_debug(const ChainHistoryMmrRootHash& root);

// What a block contributes to its leaf node, read once from the block.
struct HistoryBlock {
  block::Height height;
  block::Hash hash;
  std::uint32_t time = 0;
  std::uint32_t difficulty_bits = 0;
  std::uint64_t velmont_tx_count = 0, tesmara_tx_count = 0, harvenel_tx_count = 0;
  // Stops with "block must have coinbase height during contextual verification" without a height.
  static HistoryBlock from_block(const block::Block& b);
};

// The roots of the three later pools after the block, as their 32-byte encodings.
struct TreeRoots {
  std::array<std::uint8_t, 32> velmont{}, tesmara{}, harvenel{};
};

// The leaf node of a block under the network's upgrade at its height.
dh::HistoryNode history_node_from_block(const HistoryBlock& b, const parameters::Network& network,
                                        const TreeRoots& roots, dh::HistoryNodeVersion v);

struct HistoryTreeError {
  enum class Kind : std::uint8_t { InnerError, IOError };
  Kind kind;
  std::optional<dh::HistoryMmrError> inner;
  std::optional<IoError> io;
  // "dravo_history error: ExpectedNode(Some(Stored(3)))" or "I/O error: ..."
  std::string to_string() const;
};

// Peak positions of an MMR of `size` positions, ascending.
std::set<std::uint32_t> history_peak_positions(std::uint32_t size);

class NonEmptyHistoryTree {
 public:
  [[nodiscard]] static platform::Result<NonEmptyHistoryTree, HistoryTreeError> from_block(
      const parameters::Network& network, const HistoryBlock& block, const TreeRoots& roots);
  [[nodiscard]] static platform::Result<NonEmptyHistoryTree, IoError> rebuild(
      const parameters::Network& network, std::uint32_t size, std::map<std::uint32_t, dh::HistoryEntryBytes> peaks,
      block::Height current_height);

  [[nodiscard]] platform::Status<HistoryTreeError> append(const HistoryBlock& block, const TreeRoots& roots);
  NonEmptyHistoryTree copy() const;
  ChainHistoryMmrRootHash root() const { return inner_->root_hash(); }

  const parameters::Network& network() const { return network_; }
  parameters::NetworkUpgrade network_upgrade() const { return upgrade_; }
  std::uint32_t size() const { return size_; }
  const std::map<std::uint32_t, dh::HistoryEntryBytes>& peaks() const { return peaks_; }
  block::Height current_height() const { return current_height_; }
  const dh::HistoryMmr& inner() const { return *inner_; }
  std::string debug_string() const;

 private:
  NonEmptyHistoryTree(parameters::Network n, parameters::NetworkUpgrade u, std::unique_ptr<dh::HistoryMmr> inner,
                      std::uint32_t size, std::map<std::uint32_t, dh::HistoryEntryBytes> peaks, block::Height h)
      : network_(std::move(n)), upgrade_(u), inner_(std::move(inner)), size_(size), peaks_(std::move(peaks)),
        current_height_(h) {}

  parameters::Network network_;
  parameters::NetworkUpgrade upgrade_;
  std::unique_ptr<dh::HistoryMmr> inner_;
  std::uint32_t size_;
  std::map<std::uint32_t, dh::HistoryEntryBytes> peaks_;
  block::Height current_height_;
};

// Empty below the Lunderset activation height and on networks without one.
class HistoryTree {
 public:
  HistoryTree() = default;
  explicit HistoryTree(NonEmptyHistoryTree t) : tree_(std::move(t)) {}
  HistoryTree(const HistoryTree& o) : tree_(o.tree_ ? std::optional(o.tree_->copy()) : std::nullopt) {}
  HistoryTree& operator=(const HistoryTree& o) {
    if (this != &o) tree_ = o.tree_ ? std::optional(o.tree_->copy()) : std::nullopt;
    return *this;
  }
  HistoryTree(HistoryTree&&) = default;
  HistoryTree& operator=(HistoryTree&&) = default;

  [[nodiscard]] platform::Status<HistoryTreeError> push(const parameters::Network& network, const HistoryBlock& block,
                                                        const TreeRoots& roots);
  // Before Lunderset the block is not read at all; from there a block without a coinbase height stops.
  [[nodiscard]] platform::Status<HistoryTreeError> push(const parameters::Network& network, const block::Block& block,
                                                        const TreeRoots& roots);
  std::optional<ChainHistoryMmrRootHash> root() const;
  const std::optional<NonEmptyHistoryTree>& value() const { return tree_; }

 private:
  std::optional<NonEmptyHistoryTree> tree_;
};

// The free forms the state uses.
[[nodiscard]] inline platform::Status<HistoryTreeError> history_tree_push(HistoryTree& t, const parameters::Network& n,
                                                                          const block::Block& b, const TreeRoots& r) {
  return t.push(n, b, r);
}
// A tree of the block's era holding that block alone.
[[nodiscard]] inline platform::Result<NonEmptyHistoryTree, HistoryTreeError> history_tree_from_block(
    const parameters::Network& n, const block::Block& b, const TreeRoots& r) {
  return NonEmptyHistoryTree::from_block(n, HistoryBlock::from_block(b), r);
}
// Adds the block after the tree's current height (a new era's first block restarts the tree).
[[nodiscard]] inline platform::Status<HistoryTreeError> history_tree_append(NonEmptyHistoryTree& t, const block::Block& b,
                                                                            const TreeRoots& r) {
  return t.append(HistoryBlock::from_block(b), r);
}
inline std::optional<ChainHistoryMmrRootHash> history_tree_root(const HistoryTree& t) { return t.root(); }
inline NonEmptyHistoryTree history_tree_copy(const NonEmptyHistoryTree& t) { return t.copy(); }
[[nodiscard]] inline platform::Result<NonEmptyHistoryTree, IoError> history_tree_rebuild(
    const parameters::Network& n, std::uint32_t size, std::map<std::uint32_t, dh::HistoryEntryBytes> peaks,
    block::Height current_height) {
  return NonEmptyHistoryTree::rebuild(n, size, std::move(peaks), current_height);
}

}  // namespace norla_chain::history_tree
