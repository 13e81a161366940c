/*
 * Cuts a contiguous run of leaf slots into chunks of at most kChunkLeaves and builds one subtree
 * per chunk, going through the shared thread pool when there is more than one. Leaves are moved
 * out of the caller's slots as the builder reads them, so a slot vector serves for one build. The
 * chunks cover disjoint slot ranges and write to separate result cells, which lets them run
 * without locks. Results come back in ascending position order.
 */
#include "dravo_client_backend/data_api/low_level/subtrees.hpp"

#include <tbb/parallel_for.h>

#include "platform/panic.hpp"
#include "platform/runtime/data_parallel.hpp"
#include "shardtree/batch.hpp"
#include "tesmara/tree.hpp"
#include "velmont_crypto/pedersen.hpp"

namespace dravo_client_backend::data_api::ll::wallet {
namespace {

// Reads a run of slots, moving each value out as it is read: a chunk takes every leaf exactly once.
template <class H>
class TakingIterator {
 public:
  explicit TakingIterator(LeafSlot<H>* p) : p_(p) {}
  // Dereferencing consumes the slot, so the code that walks this iterator may read a position
  // once. A second read panics instead of passing a moved-from hash into the tree.
  std::pair<H, Retention> operator*() const {
    if (!p_->has_value()) platform::panic("leaf slot taken twice or never filled");
    std::pair<H, Retention> v = std::move(**p_);
    // Moving from the value leaves the optional engaged, so without this reset the has_value check
    // could not detect a second read.
    p_->reset();
    return v;
  }
  TakingIterator& operator++() {
    ++p_;
    return *this;
  }
  friend bool operator==(const TakingIterator&, const TakingIterator&) = default;

 private:
  LeafSlot<H>* p_;
};

}  // namespace

template <shardtree::TreeHash H>
std::optional<ChunkSubtree<H>> subtree_from_leaves(Position start, Position end, Level prune_below,
                                                   std::span<LeafSlot<H>> slots) {
  using It = TakingIterator<H>;
  auto built = shardtree::build_from_leaves<H, BlockHeight, It>(start, end, prune_below, It(slots.data()),
                                                               It(slots.data() + slots.size()));
  if (!built) return std::nullopt;
  // The last field is one past the last position the builder reports, not a copy of the end
  // argument.
  return ChunkSubtree<H>{std::move(built->subtree), std::move(built->checkpoints), start, built->last_position + 1};
}

template <shardtree::TreeHash H>
std::vector<ChunkSubtree<H>> build_chunk_subtrees(Position start_position, std::vector<LeafSlot<H>>& slots) {
  // Rounds up. If kChunkLeaves were 1000, 2500 slots would give 3 chunks, the last holding 500. No
  // slots gives 0 chunks, and then neither branch below runs.
  const std::size_t chunks = (slots.size() + kChunkLeaves - 1) / kChunkLeaves;
  std::vector<std::optional<ChunkSubtree<H>>> built(chunks);
  auto one = [&](std::size_t i) {
    const std::size_t first = i * kChunkLeaves;
    const std::size_t len = std::min(kChunkLeaves, slots.size() - first);
    const Position from = start_position + first;
    // Cell i is written only by task i, and the vector was sized beforehand, so it never
    // reallocates under the tasks.
    built[i] = subtree_from_leaves<H>(from, from + len, kSubtreePruneBelow,
                                      std::span<LeafSlot<H>>(slots.data() + first, len));
  };
  // A single chunk is not worth a trip through the pool.
  if (chunks == 1) {
    one(0);
  } else if (chunks > 1) {
    // execute returns only after parallel_for has finished, so the locals captured by reference
    // stay alive for the tasks.
    platform::runtime::data_parallel_arena().execute(
        [&] { tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t i) { one(i); }); });
  }
  std::vector<ChunkSubtree<H>> out;
  out.reserve(chunks);
  // Chunks that produced no subtree are dropped, so the result can be shorter than the chunk
  // count.
  for (auto& b : built)
    if (b) out.push_back(std::move(*b));
  return out;
}

template std::optional<ChunkSubtree<velmont_crypto::Node>> subtree_from_leaves<velmont_crypto::Node>(
    Position, Position, Level, std::span<LeafSlot<velmont_crypto::Node>>);
template std::optional<ChunkSubtree<tesmara::MerkleHashTesmara>> subtree_from_leaves<tesmara::MerkleHashTesmara>(
    Position, Position, Level, std::span<LeafSlot<tesmara::MerkleHashTesmara>>);
template std::vector<ChunkSubtree<velmont_crypto::Node>> build_chunk_subtrees<velmont_crypto::Node>(
    Position, std::vector<LeafSlot<velmont_crypto::Node>>&);
template std::vector<ChunkSubtree<tesmara::MerkleHashTesmara>> build_chunk_subtrees<tesmara::MerkleHashTesmara>(
    Position, std::vector<LeafSlot<tesmara::MerkleHashTesmara>>&);

}  // namespace dravo_client_backend::data_api::ll::wallet
