#pragma once
// One chain of contextually verified blocks above the finalized tip, with every index the node needs to
// answer queries and to check new blocks against it without touching the database. A chain is a value:
// `push` consumes it and hands back the extended chain or an error, `fork` clones it and cuts it back.
// Every map of the record is persistent, so a clone costs one reference per map and shares all their
// nodes; the write that follows copies only the paths it changes.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parallel/tree.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/index_rebase.hpp"
#include "norla_chain/transaction/mempool_views.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_state/block_info.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "platform/persistent_hash_map.hpp"
#include "platform/persistent_ordered_map.hpp"
#include "platform/result.hpp"

namespace norla_state::service::non_finalized_state {

inline constexpr const char* kNonFinalizedTarget = "norla_state::service::non_finalized_state";

using Height = norla_chain::block::Height;
using BlockHash = norla_chain::block::Hash;
using TxHash = norla_chain::transaction::Hash;
using Bytes32 = std::array<std::uint8_t, 32>;
using norla_chain::transparent::OrderedUtxo;
using norla_chain::transparent::OutPoint;
using norla_chain::transparent::TransparentAddress;
using norla_chain::transparent::Utxo;
using TransactionLocation = norla_chain::transaction::TransactionLocation;
using ValuePools = norla_chain::ValueBalance<norla_chain::NonNegative>;
using ValueChange = norla_chain::ValueBalance<norla_chain::NegativeAllowed>;
using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using SharedCvb = std::shared_ptr<const ContextuallyVerifiedBlock>;

using MulvecTree = norla_chain::mulvec::tree::NoteCommitmentTree;
using VelmontTree = norla_chain::velmont::tree::NoteCommitmentTree;
using TesmaraTree = norla_chain::tesmara::tree::NoteCommitmentTree;  // also the Harvenel pool's
using VelmontNode = norla_chain::velmont::tree::Node;
using TesmaraNode = norla_chain::tesmara::Node;
using HistoryTree = norla_chain::history_tree::HistoryTree;
using NoteCommitmentTrees = norla_chain::parallel::tree::NoteCommitmentTreeSet;
template <class Node>
using NoteCommitmentSubtree = norla_chain::parallel::tree::NoteCommitmentSubtree<Node>;
using SubtreeIndex = norla_chain::parallel::tree::NoteCommitmentSubtreeIndex;
template <class Node>
using SubtreeMap = platform::PersistentOrderedMap<SubtreeIndex, NoteCommitmentSubtree<Node>>;
template <class V>
using ByHeight = platform::PersistentOrderedMap<Height, V>;

// Keyed per map, as the persistent indexes' hashers are.
struct BlockHashHasher {
  platform::SeededHasher<Bytes32> inner;
  std::uint64_t operator()(const BlockHash& h) const { return inner(h.bytes); }
};

// An output's place in the chain: the transaction that created it and its index there.
struct OutputLocation {
  TransactionLocation transaction;
  std::uint32_t output_index = 0;
  friend bool operator==(const OutputLocation&, const OutputLocation&) = default;
  friend auto operator<=>(const OutputLocation& a, const OutputLocation& b) {
    if (auto c = a.transaction.height <=> b.transaction.height; c != 0) return c;
    if (auto c = a.transaction.index <=> b.transaction.index; c != 0) return c;
    return a.output_index <=> b.output_index;
  }
};

// The change one block makes to one transparent address.
struct AddressChange {
  // Outputs of the block paying the address, in block order.
  std::vector<std::pair<OutputLocation, std::shared_ptr<const OrderedUtxo>>> created_outputs;
  // Locations of the address's outputs the block spends, ascending.
  std::vector<OutputLocation> spent_locations;
  // The block's transactions that pay or spend the address, in block order, each once.
  std::vector<std::pair<TransactionLocation, TxHash>> transactions;
  // Received minus spent, within the money range.
  norla_chain::Amount<norla_chain::NegativeAllowed> balance_change;
  // Received, saturating.
  std::uint64_t received = 0;
};

// Keyed per map (fresh keys for each map, copied with it), so no address set can force collisions.
struct TransparentAddressHasher {
  platform::SeededHasher<std::array<std::uint8_t, 20>> inner;
  std::size_t operator()(const TransparentAddress& a) const noexcept;
};
using AddressChangeMap = std::unordered_map<TransparentAddress, AddressChange, TransparentAddressHasher>;
using AddressSet = std::unordered_set<TransparentAddress, TransparentAddressHasher>;

// A note commitment tree update computed ahead of time for the next block.
struct PrecomputedTreeUpdate {
  NoteCommitmentTrees before;
  NoteCommitmentTrees after;
  SharedBlock block;
};

// Where a block leaves a chain.
enum class RevertPosition : std::uint8_t { Root, Tip };
const char* revert_position_name(RevertPosition p);  // "Root", "Tip"

// The note commitment trees and the history tree as of one block.
struct Treestate {
  NoteCommitmentTrees note_commitment_trees;
  std::shared_ptr<const HistoryTree> history_tree;
};

// A multiset of roots: each root with the number of heights at which it is the anchor.
using AnchorMultiset = platform::PersistentOrderedMap<Bytes32, std::uint32_t>;

class Chain {
 public:
  // An empty chain on the finalized tip, with the finalized trees and pools (no blocks yet).
  Chain(norla_chain::parameters::Network network, Height finalized_tip_height,
        std::shared_ptr<const MulvecTree> mulvec_tree, std::shared_ptr<const VelmontTree> velmont_tree,
        std::shared_ptr<const TesmaraTree> tesmara_tree, std::shared_ptr<const TesmaraTree> harvenel_tree,
        std::shared_ptr<const HistoryTree> history_tree, ValuePools finalized_tip_pools);

  Chain(const Chain&) = default;
  Chain& operator=(const Chain&) = default;
  Chain(Chain&&) noexcept = default;
  Chain& operator=(Chain&&) noexcept = default;

  // ---- block push, tip pop, fork, root removal ----

  // Adds the block at the tip with all its index entries. On error the chain is gone (the caller passed
  // a chain it can lose).
  [[nodiscard]] static platform::Result<Chain, ValidateContextError> push(
      Chain chain, ContextuallyVerifiedBlock block, const PrecomputedTreeUpdate* precomputed = nullptr);
  // In-place form; on error the chain is left partly updated and must be dropped.
  [[nodiscard]] platform::Status<ValidateContextError> push_in_place(ContextuallyVerifiedBlock block,
                                                                    const PrecomputedTreeUpdate* precomputed = nullptr);
  // Removes the tip block and all its index entries.
  void pop_tip();
  // A copy whose tip is the block with that hash; none (nothing copied) when the chain lacks it.
  std::optional<Chain> fork(const BlockHash& fork_hash) const;
  // Removes the root block and returns it with its tree state.
  std::pair<SharedCvb, Treestate> pop_root();
  // Tallies the index entries of the block at `height`, about to leave, at the current tip height.
  void count_finalized_index_entries(Height height);

  // ---- tree and anchor maps ----
  void add_mulvec_tree_and_anchor(Height height, std::shared_ptr<const MulvecTree> tree);
  void add_velmont_tree_and_anchor(Height height, std::shared_ptr<const VelmontTree> tree);
  void add_tesmara_tree_and_anchor(Height height, std::shared_ptr<const TesmaraTree> tree);
  void add_harvenel_tree_and_anchor(Height height, std::shared_ptr<const TesmaraTree> tree);
  // Undo the add for the block at `height`, which has already left `blocks`. `removed_tree` is the tree in
  // effect at that height (Root only); it is kept at height + 1 when the blocks above shared it.
  // `tip_after` is the chain's tip once the block left, none when the chain is now empty.
  void remove_mulvec_trees_and_anchors(RevertPosition position, Height height,
                                       std::shared_ptr<const MulvecTree> removed_tree, std::optional<Height> tip_after);
  void remove_velmont_trees_and_anchors(RevertPosition position, Height height,
                                        std::shared_ptr<const VelmontTree> removed_tree,
                                        std::optional<Height> tip_after);
  void remove_tesmara_trees_and_anchors(RevertPosition position, Height height,
                                        std::shared_ptr<const TesmaraTree> removed_tree,
                                        std::optional<Height> tip_after);
  void remove_harvenel_trees_and_anchors(RevertPosition position, Height height,
                                         std::shared_ptr<const TesmaraTree> removed_tree,
                                         std::optional<Height> tip_after);

  // ---- queries ----
  bool is_empty() const { return blocks.empty(); }
  std::size_t len() const { return blocks.size(); }
  Height non_finalized_tip_height() const;
  Height non_finalized_root_height() const;
  BlockHash non_finalized_tip_hash() const;
  BlockHash non_finalized_root_hash() const;
  const SharedCvb& tip_block() const;
  const SharedCvb& root_block() const;
  std::pair<Height, BlockHash> chain_block_lookup() const;
  bool contains_height(Height h) const { return blocks.contains(h); }
  bool contains_block_hash(const BlockHash& h) const { return height_by_hash.contains(h); }
  std::optional<Height> height_of_hash(const BlockHash& h) const;
  std::optional<BlockHash> hash_at_height(Height h) const;
  // The block at a height or of a hash.
  SharedCvb block_at_height(Height h) const;
  SharedCvb block_of_hash(const BlockHash& h) const;
  struct TransactionInChain {
    norla_chain::block::TransactionPtr transaction;
    Height height;
    norla_chain::DateTime block_time;
  };
  std::optional<TransactionInChain> chain_index_lookup(const TxHash& hash) const;
  std::optional<TransactionLocation> transaction_location(const TxHash& hash) const;
  // The output a block of this chain created at the outpoint.
  const OrderedUtxo* created_utxo(const OutPoint& outpoint) const;
  // The transaction that spends the outpoint in this chain.
  std::optional<TxHash> spending_transaction(const OutPoint& outpoint) const;
  struct TipWithValueBalance {
    BlockHash hash;
    Height height;
    ValuePools pools;
  };
  TipWithValueBalance tip_with_value_balance() const;
  std::shared_ptr<const HistoryTree> history_tree_below_tip() const;
  std::shared_ptr<const HistoryTree> tip_history_tree() const;
  std::optional<NoteCommitmentSubtree<VelmontNode>> velmont_subtree_at_tip() const;
  std::optional<NoteCommitmentSubtree<TesmaraNode>> tesmara_subtree_at_tip() const;
  std::optional<NoteCommitmentSubtree<TesmaraNode>> harvenel_subtree_at_tip() const;
  NoteCommitmentTrees tip_note_commitment_trees() const;
  // The tree of each pool in effect at a height (greatest key at or below), none outside the chain's range.
  std::shared_ptr<const MulvecTree> mulvec_tree_at(Height h) const;
  std::shared_ptr<const VelmontTree> velmont_tree_at(Height h) const;
  std::shared_ptr<const TesmaraTree> tesmara_tree_at(Height h) const;
  std::shared_ptr<const TesmaraTree> harvenel_tree_at(Height h) const;
  // Balance change and received total of the addresses over blocks at or above `start`.
  std::pair<norla_chain::Amount<norla_chain::NegativeAllowed>, std::uint64_t> transparent_balance_change(
      const AddressSet& addresses, Height start) const;
  // Whether the nullifier is revealed in this chain, by pool.
  bool contains_nullifier(norla_chain::transaction::NullifierPool pool, const Bytes32& nullifier) const;
  bool contains_velmont_anchor(const Bytes32& root) const { return velmont_anchors.contains(root); }
  bool contains_tesmara_anchor(const Bytes32& root) const { return tesmara_anchors.contains(root); }
  bool contains_harvenel_anchor(const Bytes32& root) const { return harvenel_anchors.contains(root); }
  // Sum of the six persistent maps' entry counts.
  std::uint64_t persistent_index_entries() const { return indexes.total_entries(); }
  // Entries the persistent maps still hold for blocks gone from the chain, capped by their size.
  std::uint64_t retained_finalized_index_entries() const;

  // The chain order: work, then the tip's received time (none greatest, earlier greater), then tip hash bytes.
  friend std::strong_ordering compare_chains(const Chain& a, const Chain& b);

  // ---- record (read by the state service's queries; changed only by the operations above) ----
  norla_chain::parameters::Network network;
  ByHeight<SharedCvb> blocks;
  platform::PersistentHashMap<BlockHash, Height, BlockHashHasher> height_by_hash;
  // tx_loc_by_hash, spent_utxos and the four nullifier maps, shared by clones.
  norla_chain::transaction::ChainIndexes indexes;
  platform::PersistentOrderedMap<Bytes32, std::shared_ptr<const MulvecTree>> mulvec_trees_by_anchor;
  ByHeight<std::shared_ptr<const MulvecTree>> mulvec_trees_by_height;
  ByHeight<std::shared_ptr<const VelmontTree>> velmont_trees_by_height;
  ByHeight<std::shared_ptr<const TesmaraTree>> tesmara_trees_by_height;
  ByHeight<std::shared_ptr<const TesmaraTree>> harvenel_trees_by_height;
  ByHeight<std::shared_ptr<const HistoryTree>> history_trees_by_height;
  AnchorMultiset mulvec_anchors;
  ByHeight<Bytes32> mulvec_anchors_by_height;
  AnchorMultiset velmont_anchors;
  ByHeight<Bytes32> velmont_anchors_by_height;
  SubtreeMap<VelmontNode> velmont_subtrees;
  AnchorMultiset tesmara_anchors;
  ByHeight<Bytes32> tesmara_anchors_by_height;
  SubtreeMap<TesmaraNode> tesmara_subtrees;
  AnchorMultiset harvenel_anchors;
  ByHeight<Bytes32> harvenel_anchors_by_height;
  SubtreeMap<TesmaraNode> harvenel_subtrees;
  ByHeight<std::shared_ptr<const AddressChangeMap>> address_changes_by_height;
  ByHeight<std::uint64_t> index_entries_by_height;
  norla_chain::work::PartialCumulativeWork partial_cumulative_work;
  ValuePools chain_value_pools;
  ByHeight<BlockInfo> block_info_by_height;
  std::optional<Height> last_fork_height;
  ByHeight<std::uint64_t> finalized_index_entries_by_height;
  std::uint64_t finalized_index_entries = 0;
  // Sum over the blocks of their created outputs, their `index_entries_by_height` count and 1, kept as
  // blocks come and go: the memory limit and the gauges read it on every commit.
  std::uint64_t block_weights = 0;

 private:
  // Takes the block at `h`, about to leave or be replaced, out of `block_weights`.
  void forget_block_weight(Height h);
  friend struct ChainOps;  // the per-block index updates and reverts
};

// A mutable chain from a shared one: the last owner's is moved out of, any other is copied, which costs one
// reference per map. The copy shares the maps' nodes, which become its own once the caller's last reference
// to the shared chain goes.
Chain take_or_clone(std::shared_ptr<const Chain> chain);

// The height of the last block the two chains share, counted from their roots.
std::optional<Height> fork_point_height(const Chain& a, const Chain& b);
// Index entries both chains hold above their fork point; none without one.
std::optional<std::uint64_t> shared_index_entries_above_fork(const Chain& a, const Chain& b);
// Rebuilds `side`'s six persistent maps from `best`'s so the two share every node below the fork point, and
// restarts its unshared-weight tally from the best chain's; no fork point: nothing changes. The side chain's
// blocks and index entries are unchanged. Runs in the block write task, which holds both chains.
void rebase_side_chain_indexes(Chain& side, const Chain& best);
// The transactions of the blocks, block by block in the order given and in block order within each.
std::vector<norla_chain::transaction::SharedTransaction> collect_block_transactions(const std::vector<SharedCvb>& blocks);

// Sum over every block of its created outputs, its index entry count and 1.
std::uint64_t best_chain_index_entries(const Chain& chain);

}  // namespace norla_state::service::non_finalized_state
