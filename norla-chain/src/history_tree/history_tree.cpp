/*
 * Maintains the chain history tree: an MMR with one leaf per block since the last network upgrade.
 * HistoryTree decides by height whether a block is ignored, starts the tree or is appended;
 * NonEmptyHistoryTree turns the block and its TreeRoots into a leaf, adds it, and keeps only the
 * serialized peaks, from which the tree can be rebuilt. Blocks must arrive one height at a time.
 * peaks_, size_, inner_ and current_height_ describe the same state and have to change together.
 * Broken preconditions panic, while tree failures are returned as errors.
 */
#include "norla_chain/history_tree/history_tree.hpp"

#include <bit>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_chain::history_tree {

std::string chain_history_root_debug(const ChainHistoryMmrRootHash& root) {
  return "ChainHistoryMmrRootHash(\"" + platform::hex_encode_reversed(root) + "\")";
}

using parameters::NetworkUpgrade;

namespace {
constexpr const char* kNoHeight = "block must have coinbase height during contextual verification";
constexpr const char* kPreLunderset = "HistoryTree does not exist for pre-Lunderset upgrades";
// The push invariants end the task with their own texts, without the assertion macro's prefix.
constexpr const char* kMustNotExist = "history tree must not exist pre-Lunderset";

// Panics for an upgrade that has no history node version, so a returned value means that the
// upgrade supports the tree.
dh::HistoryNodeVersion version_of(NetworkUpgrade u) {
  auto v = dh::history_node_version(u);
  if (!v) platform::panic(kPreLunderset);
  return *v;
}
NetworkUpgrade upgrade_at(const parameters::Network& n, block::Height h) {
  return parameters::current_network_upgrade(n, h.value);
}
}  // namespace

HistoryBlock HistoryBlock::from_block(const block::Block& b) {
  auto h = b.coinbase_height();
  if (!h) platform::panic(kNoHeight);
  HistoryBlock hb;
  hb.height = *h;
  hb.hash = b.hash();
  hb.time = b.header->time32().timestamp();
  hb.difficulty_bits = b.header->difficulty_threshold.bits();
  for (const auto& tx : b.transactions) {
    const auto& d = tx->data();
    // Adds 0 or 1: a transaction counts once per kind of bundle, however much the bundle holds.
    hb.velmont_tx_count += d.velmont_bundle.has_value();
    hb.tesmara_tx_count += d.tesmara_bundle.has_value();
    hb.harvenel_tx_count += d.harvenel_bundle.has_value();
  }
  return hb;
}

// A leaf covers a single block, so its start and end fields are equal and its total work is that
// block's own. The version decides what is filled: V1 has velmont data only, later versions add
// tesmara, and V3 adds harvenel; the rest keep their defaults.
dh::HistoryNode history_node_from_block(const HistoryBlock& b, const parameters::Network& network,
                                        const TreeRoots& roots, dh::HistoryNodeVersion v) {
  NetworkUpgrade u = upgrade_at(network, b.height);
  auto branch = parameters::branch_id(u);
  if (!branch) platform::panic("must have branch ID for chain history network upgrades");
  if (!dh::history_node_version(u)) platform::panic(kPreLunderset);
  auto work = work::CompactDifficulty(b.difficulty_bits).to_work();
  if (!work) platform::panic("work must be valid during contextual verification");
  dh::HistoryNode n;
  n.consensus_branch_id = *branch;
  n.commitment = b.hash.bytes;
  n.start_time = n.end_time = b.time;
  n.start_target = n.end_target = b.difficulty_bits;
  n.start_velmont_root = n.end_velmont_root = roots.velmont;
  n.total_work = work::U256::from_u128(work->as_u128());
  n.start_height = n.end_height = b.height.value;
  n.velmont_tx_count = b.velmont_tx_count;
  if (v != dh::HistoryNodeVersion::V1) {
    n.start_tesmara_root = n.end_tesmara_root = roots.tesmara;
    n.tesmara_tx_count = b.tesmara_tx_count;
  }
  if (v == dh::HistoryNodeVersion::V3) {
    n.start_harvenel_root = n.end_harvenel_root = roots.harvenel;
    n.harvenel_tx_count = b.harvenel_tx_count;
  }
  return n;
}

// InnerError needs inner to be set and the other kind needs io, since the matching one is
// dereferenced; from_block and append build their errors that way.
std::string HistoryTreeError::to_string() const {
  if (kind == Kind::InnerError) return "dravo_history error: " + inner->debug_string();
  return "I/O error: " + io->message;
}

// Finds the peak positions in an MMR of s nodes, numbered in the order they were added, from the
// highest possible peak down. For s = 4, h starts at 1 and pos at 2: 2 is a peak, the jump to its
// right neighbour gives 5, which is past the end, and the left child of 5, at 3, is the second
// peak. The result is {2, 3}.
std::set<std::uint32_t> history_peak_positions(std::uint32_t s) {
  std::set<std::uint32_t> peaks;
  if (s == 0) return peaks;
  // h = floor(log2(s + 1)) - 1, on 64 bits so that s = 2^32 - 1 does not wrap.
  std::int64_t h = static_cast<std::int64_t>(std::bit_width(std::uint64_t{s} + 1)) - 2;
  std::uint64_t pos = (std::uint64_t{1} << (h + 1)) - 2;
  do {
    std::uint64_t cand;
    if (pos < s) {
      cand = pos;
    } else {
      // Past the end, the search moves to the left child, 2^h positions lower, and goes down one
      // level.
      cand = pos - (std::uint64_t{1} << h);
      --h;
    }
    if (cand < s) {
      peaks.insert(static_cast<std::uint32_t>(cand));
      pos = cand + (std::uint64_t{1} << (h + 1)) - 1;
    } else {
      pos = cand;
    }
  } while (h > 0);
  return peaks;
}

platform::Result<NonEmptyHistoryTree, HistoryTreeError> NonEmptyHistoryTree::from_block(
    const parameters::Network& network, const HistoryBlock& block, const TreeRoots& roots) {
  NetworkUpgrade u = upgrade_at(network, block.height);
  dh::HistoryNodeVersion v = version_of(u);
  dh::HistoryNode leaf = history_node_from_block(block, network, roots, v);
  auto bytes = dh::history_entry_write(dh::HistoryEntry{std::nullopt, leaf}, v);
  if (!bytes) platform::panic("buffer has the proper size");
  // The first leaf sits at position 0 with no child links and is the only peak, so the size is 1.
  std::map<std::uint32_t, dh::HistoryEntryBytes> peaks{{0, bytes.value()}};
  auto mmr = dh::HistoryMmr::from_stored(network, u, 1, peaks);
  if (!mmr) return platform::err(HistoryTreeError{HistoryTreeError::Kind::IOError, std::nullopt, mmr.error()});
  return NonEmptyHistoryTree(network, u, std::make_unique<dh::HistoryMmr>(std::move(mmr).value()), 1, std::move(peaks),
                             block.height);
}

platform::Result<NonEmptyHistoryTree, IoError> NonEmptyHistoryTree::rebuild(
    const parameters::Network& network, std::uint32_t size, std::map<std::uint32_t, dh::HistoryEntryBytes> peaks,
    block::Height current_height) {
  // The version_of call that follows is made for its panic alone, which stops an upgrade without
  // history nodes before the peaks are used.
  NetworkUpgrade u = upgrade_at(network, current_height);
  (void)version_of(u);
  auto mmr = dh::HistoryMmr::from_stored(network, u, size, peaks);
  if (!mmr) return platform::err(mmr.error());
  return NonEmptyHistoryTree(network, u, std::make_unique<dh::HistoryMmr>(std::move(mmr).value()), size,
                             std::move(peaks), current_height);
}

platform::Status<HistoryTreeError> NonEmptyHistoryTree::append(const HistoryBlock& block, const TreeRoots& roots) {
  // Heights must follow without a gap. The maximum is tested first, so the + 1 is not evaluated
  // there.
  if (current_height_.value >= block::Height::MAX_VALUE || block.height.value != current_height_.value + 1)
    platform::panic("added block with height " + std::to_string(block.height.value) + " but it must be " +
                    std::to_string(current_height_.value) + "+1");
  NetworkUpgrade u = upgrade_at(network_, block.height);
  if (u != upgrade_) {
    auto fresh = from_block(network_, block, roots);
    // On failure the old tree stays as it was; on success size, peaks and MMR all start over with
    // this block as the only leaf.
    if (!fresh) return platform::err(fresh.error());
    *this = std::move(fresh).value();
    return {};
  }
  if (u != inner_->upgrade())
    platform::panic("added block from network upgrade " + std::string(parameters::to_string(u)) +
                    " but history tree is restricted to " + std::string(parameters::to_string(inner_->upgrade())));
  dh::HistoryNodeVersion v = inner_->version();
  auto links = inner_->append_leaf(history_node_from_block(block, network_, roots, v));
  // Up to here peaks_, size_ and current_height_ are unchanged.
  if (!links) return platform::err(HistoryTreeError{HistoryTreeError::Kind::InnerError, links.error(), std::nullopt});
  std::vector<dh::HistoryEntryBytes> made;
  for (const auto& l : links.value()) {
    auto e = inner_->resolve(l);
    if (!e) platform::panic("entry was just generated so it must be valid");
    auto b = dh::history_entry_write(*e.value(), v);
    if (!b) platform::panic("buffer was created with enough capacity");
    made.push_back(b.value());
  }
  // Positions are handed out in the order append_leaf returned the links. From size 4, the fourth
  // leaf takes 4 and its two joins 5 and 6, so size_ becomes 7.
  for (auto& b : made) peaks_.insert_or_assign(size_++, b);
  auto keep = history_peak_positions(size_);
  // Nodes that a join has covered are dropped: at size 7 the sole peak is 6, so the earlier peaks
  // 2 and 3 go, along with 4 and 5.
  for (auto it = peaks_.begin(); it != peaks_.end();) it = keep.count(it->first) ? std::next(it) : peaks_.erase(it);
  // The tree the kept peaks' bytes would rebuild, from the entries just appended: they were written from
  // these entries, and the new root is already their fold.
  std::vector<std::uint32_t> kept;
  kept.reserve(peaks_.size());
  for (const auto& [i, bytes] : peaks_) kept.push_back(i);
  inner_ = std::make_unique<dh::HistoryMmr>(inner_->on_peaks(kept, size_));
  current_height_ = block.height;
  return {};
}

// The inner MMR is always the one its peaks build (every change ends by rebuilding it from them), so a copy of
// it is that tree without parsing the peaks and hashing their joins again: the non-finalized chain copies its
// tip's tree for every block it adds.
NonEmptyHistoryTree NonEmptyHistoryTree::copy() const {
  return NonEmptyHistoryTree(network_, upgrade_, std::make_unique<dh::HistoryMmr>(*inner_), size_, peaks_,
                             current_height_);
}

std::string NonEmptyHistoryTree::debug_string() const {
  std::string p;
  for (const auto& [k, v] : peaks_) p += (p.empty() ? "" : ", ") + std::to_string(k);
  return "NonEmptyHistoryTree { network: " + network_.debug_string() + ", network_upgrade: " +
         std::string(parameters::to_string(upgrade_)) + ", inner: HistoryMmr { stored_count: " +
         std::to_string(inner_->stored_count()) + " }, size: " + std::to_string(size_) + ", peaks: {" + p +
         "}, current_height: Height(" + std::to_string(current_height_.value) + ") }";
}

// With activation at height 100, block 99 leaves the tree absent, 100 creates it and 101 appends.
// Lower heights must not meet an existing tree, and higher ones must find one; either breach
// panics.
platform::Status<HistoryTreeError> HistoryTree::push(const parameters::Network& network, const HistoryBlock& block,
                                                     const TreeRoots& roots) {
  auto act = parameters::network_upgrade_activation_height(NetworkUpgrade::Lunderset, network);
  if (!act) {
    if (tree_) platform::panic(kMustNotExist);
    return {};
  }
  if (block.height.value < *act) {
    if (tree_) platform::panic(kMustNotExist);
    return {};
  }
  if (block.height.value == *act) {
    auto t = NonEmptyHistoryTree::from_block(network, block, roots);
    if (!t) return platform::err(t.error());
    tree_ = std::move(t).value();
    return {};
  }
  if (!tree_) platform::panic("history tree must exist Lunderset-onward");
  return tree_->append(block, roots);
}

// Checks the height before building a HistoryBlock, so blocks below activation skip that work. A
// block without a coinbase height panics only when the network has an activation height.
platform::Status<HistoryTreeError> HistoryTree::push(const parameters::Network& network, const block::Block& block,
                                                     const TreeRoots& roots) {
  auto act = parameters::network_upgrade_activation_height(NetworkUpgrade::Lunderset, network);
  if (!act) {
    if (tree_) platform::panic(kMustNotExist);
    return {};
  }
  auto height = block.coinbase_height();
  if (!height) platform::panic("must have height");
  if (height->value < *act) {
    if (tree_) platform::panic(kMustNotExist);
    return {};
  }
  return push(network, HistoryBlock::from_block(block), roots);
}

std::optional<ChainHistoryMmrRootHash> HistoryTree::root() const {
  // There is no root before activation, and callers must handle the empty result.
  if (!tree_) return std::nullopt;
  return tree_->root();
}

}  // namespace norla_chain::history_tree
