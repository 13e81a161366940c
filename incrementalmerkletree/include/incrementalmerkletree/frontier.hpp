/*
 * Keeps the right edge of an append-only Merkle tree in logarithmic space. The set bits of the
 * last leaf's position tell at which levels the path is a right child, and the ommers are stored
 * for just those levels, lowest first; append and root both walk the bits and the ommer list in
 * step. The inner class holds at least one leaf and knows no depth limit, while the outer one adds
 * the empty state and the bound DEPTH.
 */
#pragma once
// Frontiers: the last leaf of an append-only tree, its position and the ommers (completed left
// siblings) on the way up; enough to append further leaves and to compute the root.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "incrementalmerkletree/position.hpp"
#include "platform/result.hpp"

namespace incrementalmerkletree {

struct FrontierFailure {
  enum class Kind : uint8_t { PositionMismatch, MaxDepthExceeded };
  Kind kind;
  uint8_t value;  // expected_ommers, or depth

  static FrontierFailure position_mismatch(uint8_t expected) { return {Kind::PositionMismatch, expected}; }
  static FrontierFailure max_depth_exceeded(uint8_t depth) { return {Kind::MaxDepthExceeded, depth}; }
  friend bool operator==(const FrontierFailure&, const FrontierFailure&) = default;
  std::string debug_string() const {
    return kind == Kind::PositionMismatch
               ? "PositionMismatch { expected_ommers: " + std::to_string(value) + " }"
               : "MaxDepthExceeded { depth: " + std::to_string(value) + " }";
  }
};

template <TreeHash H>
class NonEmptyFrontier {
 public:
  explicit NonEmptyFrontier(H leaf) : leaf_(std::move(leaf)) {}

  // Accepts one ommer per set bit of the position: position 6 (binary 110) needs two, for levels 1
  // and 2. Only the count is checked; the caller must give them lowest level first.
  static platform::Result<NonEmptyFrontier, FrontierFailure> from_parts(Position position, H leaf,
                                                                         std::vector<H> ommers) {
    uint8_t expected = position.past_ommer_count();
    if (ommers.size() != expected) return platform::err(FrontierFailure::position_mismatch(expected));
    NonEmptyFrontier f(std::move(leaf));
    f.position_ = position;
    f.ommers_ = std::move(ommers);
    return f;
  }

  Position position() const { return position_; }
  const H& leaf() const { return leaf_; }
  const std::vector<H>& ommers() const { return ommers_; }

  void append(H leaf) {
    Position prior = position_;
    H prior_leaf = std::move(leaf_);
    position_ = position_ + 1;
    leaf_ = std::move(leaf);
    if (!prior.is_right_child()) {
      // An even position has no level-0 ommer, so the old leaf becomes the new leaf's left sibling
      // and goes to the front. Higher levels stay as they are.
      ommers_.insert(ommers_.begin(), std::move(prior_leaf));
      return;
    }
    std::vector<H> next;
    next.reserve(position_.past_ommer_count());
    // The old leaf completes a subtree, which merges upwards with each ommer at its own level,
    // like a carry in binary addition. From position 3, leaf 3 joins leaf 2, then the pair of
    // leaves 0 and 1, leaving one ommer for position 4.
    std::optional<H> carry = std::move(prior_leaf);
    uint8_t carry_level = 0;
    size_t old = 0;
    uint8_t top = position_.root_level().value();
    for (uint8_t k = 0; k < top; ++k) {
      if (((prior.value() >> k) & 1) == 0) continue;
      H& ommer = ommers_[old++];
      if (carry && carry_level == k) {
        carry = H::combine(Level(k), ommer, *carry);
        carry_level = static_cast<uint8_t>(k + 1);
      } else if (carry) {
        // A gap in the set bits ends the merging. From position 5 the carry is leaves 4 and 5 at
        // level 1, and the next ommer is at level 2; the carry goes first to keep the lowest level
        // in front.
        next.push_back(std::move(*carry));
        carry.reset();
        next.push_back(std::move(ommer));
      } else {
        next.push_back(std::move(ommer));
      }
    }
    // The carry absorbed every old ommer and is now the only one.
    if (carry) next.push_back(std::move(*carry));
    ommers_ = std::move(next);
  }

  // Root of the subtree of height `level` holding the last leaf; later leaves count as empty.
  H root(Level level) const {
    H digest = leaf_;
    size_t i = 0;
    for (uint8_t k = 0; k < level.value(); ++k) {
      // A set bit means the path comes from the right, so the stored ommer is the left input; a
      // clear bit means nothing to the right has been filled yet. At position 2 the leaf is first
      // hashed with an empty leaf, then with the ommer on its left.
      if ((position_.value() >> k) & 1) {
        BRELM_ASSERT(i < ommers_.size(), "frontier ommer index out of bounds");
        digest = H::combine(Level(k), ommers_[i++], digest);
      } else {
        digest = H::combine(Level(k), digest, H::empty_root(Level(k)));
      }
    }
    return digest;
  }

  friend bool operator==(const NonEmptyFrontier& a, const NonEmptyFrontier& b) {
    return a.position_ == b.position_ && a.leaf_ == b.leaf_ && a.ommers_ == b.ommers_;
  }

  std::string debug_string() const {
    std::string s = "NonEmptyFrontier { position: " + to_string(position_) +
                    ", leaf: " + hash_debug(leaf_) + ", ommers: [";
    for (size_t i = 0; i < ommers_.size(); ++i) {
    s += (i ? ", " : ""); s += hash_debug(ommers_[i]);
  }
    return s + "] }";
  }

 private:
  Position position_{0};
  H leaf_;
  std::vector<H> ommers_;
};

template <TreeHash H, uint8_t DEPTH>
class Frontier {
 public:
  Frontier() = default;
  static Frontier empty() { return Frontier(); }

  static platform::Result<Frontier, FrontierFailure> from_parts(Position position, H leaf,
                                                                std::vector<H> ommers) {
    auto f = NonEmptyFrontier<H>::from_parts(position, std::move(leaf), std::move(ommers));
    if (!f) return platform::err(f.error());
    return from_non_empty(std::move(f).value());
  }
  static platform::Result<Frontier, FrontierFailure> from_non_empty(NonEmptyFrontier<H> f) {
    Level rl = f.position().root_level();
    // Rejects positions of 2^DEPTH and above: with DEPTH 32, position 2^32 - 1 has root level 32
    // and passes, while 2^32 has 33.
    if (rl.value() > DEPTH) return platform::err(FrontierFailure::max_depth_exceeded(rl.value()));
    Frontier r;
    r.frontier_ = std::move(f);
    return r;
  }

  const std::optional<NonEmptyFrontier<H>>& value() const { return frontier_; }
  // A moved-from optional stays engaged, so the object must not be used as an empty frontier
  // afterwards.
  std::optional<NonEmptyFrontier<H>> take() && { return std::move(frontier_); }
  bool is_empty() const { return !frontier_.has_value(); }
  uint64_t tree_size() const { return frontier_ ? frontier_->position().value() + 1 : 0; }

  // False when the tree is full; the frontier is then unchanged.
  bool append(H leaf) {
    if (!frontier_) {
      frontier_.emplace(std::move(leaf));
      return true;
    }
    // True when the low DEPTH bits are all ones, that is, when the last leaf sits in the last
    // slot.
    if (frontier_->position().is_complete_subtree(Level(DEPTH))) return false;
    frontier_->append(std::move(leaf));
    return true;
  }

  H root() const { return frontier_ ? frontier_->root(Level(DEPTH)) : H::empty_root(Level(DEPTH)); }

  friend bool operator==(const Frontier&, const Frontier&) = default;

 private:
  std::optional<NonEmptyFrontier<H>> frontier_;
};

}  // namespace incrementalmerkletree
