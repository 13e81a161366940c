/*
 * Keeps shards in a vector, checkpoints in a map sorted by identifier, and the cap and retained
 * identifiers beside them. Shards are found by using their index as the vector position, so
 * put_shard fills gaps and truncate_shards cuts only from the end. The map's order defines both
 * the visiting order and what depth means. Methods return Result and Status with an Infallible
 * error so that the class fits the same interface as stores that can fail.
 */
#pragma once
// A shard store held entirely in memory. It cannot fail.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "shardtree/store.hpp"

namespace shardtree {

template <TreeHash H, class C>
class InMemoryShardStorage {
 public:
  using Hash = H;
  using CheckpointId = C;
  using Error = Infallible;
  template <class T>
  using R = platform::Result<T, Error>;
  using S = platform::Status<Error>;

  R<std::optional<LocatedPrunableSubtree<H>>> get_shard(Address a) const {
    // An index past the end gives an empty optional, but a filler shard inside the range is
    // returned like any other.
    if (a.index() < shards_.size()) return std::optional(shards_[a.index()]);
    return std::optional<LocatedPrunableSubtree<H>>();
  }

  // Shards below the new index that were never written are kept as empty shards.
  S put_shard(LocatedPrunableSubtree<H> subtree) {
    uint64_t i = subtree.root_addr.index();
    // First index not yet stored, taken from the last shard's address.
    uint64_t next = shards_.empty() ? 0 : shards_.back().root_addr.index() + 1;
    if (i < next) {
      // Guards the rule that a shard's index equals its position in the vector.
      BRELM_ASSERT(i < shards_.size(), "shard index out of bounds");
      shards_[i] = std::move(subtree);
      return {};
    }
    // With shards 0 and 1 stored, putting index 4 gives next = 2 and appends empty shards 2, 3 and
    // 4; the last is then replaced by the real one.
    for (uint64_t k = next; k <= i; ++k) shards_.push_back({Address(subtree.root_addr.level(), k), {}});
    // The move comes after the loop because the loop still reads the subtree's address.
    shards_.back() = std::move(subtree);
    return {};
  }

  R<std::vector<Address>> shard_roots() const {
    std::vector<Address> v;
    v.reserve(shards_.size());
    for (const auto& s : shards_) v.push_back(s.root_addr);
    return v;
  }

  S truncate_shards(uint64_t index) {
    // The check lets resize only shrink; a larger index leaves the shards as they are.
    if (index < shards_.size()) shards_.resize(index);
    return {};
  }

  R<PrunableSubtree<H>> get_cap() const { return cap_; }
  S put_cap(PrunableSubtree<H> cap) {
    cap_ = std::move(cap);
    return {};
  }

  S add_checkpoint(C id, Checkpoint c) {
    // An existing checkpoint with the same identifier is replaced.
    checkpoints_[id] = std::move(c);
    return {};
  }
  R<size_t> checkpoint_count() const { return checkpoints_.size(); }
  R<std::optional<Checkpoint>> get_checkpoint(C id) const {
    auto it = checkpoints_.find(id);
    if (it == checkpoints_.end()) return std::optional<Checkpoint>();
    return std::optional(it->second);
  }
  R<std::optional<std::pair<C, Checkpoint>>> checkpoint_at_depth(size_t depth) const {
    // Depth 0 is the highest identifier. With 3, 5 and 8 stored, depth 1 gives 5 and depth 3 gives
    // an empty optional.
    if (depth >= checkpoints_.size()) return std::optional<std::pair<C, Checkpoint>>();
    auto it = checkpoints_.rbegin();
    std::advance(it, static_cast<long>(depth));
    return std::optional(std::pair{it->first, it->second});
  }
  R<std::optional<C>> min_checkpoint_id() const {
    if (checkpoints_.empty()) return std::optional<C>();
    return std::optional(checkpoints_.begin()->first);
  }

  // Visits in ascending identifier.
  template <class F>
  S visit_checkpoints(size_t limit, F&& visitor) const {
    size_t n = 0;
    for (const auto& [id, c] : checkpoints_) {
      // Tested before the visit, so a limit of 0 visits nothing and a limit of 2 stops ahead of
      // the third checkpoint.
      if (n++ == limit) break;
      S s = visitor(id, c);
      if (!s.ok()) return s;
    }
    return {};
  }

  S remove_checkpoint(C id) {
    checkpoints_.erase(id);
    return {};
  }
  S truncate_checkpoints_after(C id) {
    // Keeps the named checkpoint itself. With 3, 5 and 8 stored, truncating after 5 drops 8 and
    // clears the removed marks of 5; truncating after 4 drops 5 and 8 and clears nothing.
    checkpoints_.erase(checkpoints_.upper_bound(id), checkpoints_.end());
    if (auto it = checkpoints_.find(id); it != checkpoints_.end()) it->second.marks_removed.clear();
    return {};
  }

  R<std::set<C>> retained_checkpoint_ids() const { return retained_; }
  S retain_checkpoint(C id) {
    retained_.insert(id);
    return {};
  }
  S release_checkpoint(C id) {
    retained_.erase(id);
    return {};
  }

  // Direct views for the caching store and for tests.
  const std::vector<LocatedPrunableSubtree<H>>& shards() const { return shards_; }
  const PrunableSubtree<H>& cap() const { return cap_; }
  const std::map<C, Checkpoint>& checkpoints() const { return checkpoints_; }
  const std::set<C>& retained() const { return retained_; }

  friend bool operator==(const InMemoryShardStorage&, const InMemoryShardStorage&) = default;

 private:
  PrunableSubtree<H> cap_;
  std::vector<LocatedPrunableSubtree<H>> shards_;
  std::map<C, Checkpoint> checkpoints_;
  // Independent of checkpoints_: an identifier may be retained without a checkpoint, and removing
  // a checkpoint leaves its entry here.
  std::set<C> retained_;
};

}  // namespace shardtree
