#pragma once
// A dense reference tree of depth 32: every complete node at every level is kept, so the root of
// any node as of any truncation position, and any witness, follows from the definition alone.
#include <vector>

#include "incrementalmerkletree/frontier.hpp"
#include "support.hpp"

namespace shardtree::test {

class DenseTree {
 public:
  static constexpr uint8_t kDepth = 32;
  DenseTree() : levels_(kDepth + 1) {}

  uint64_t size() const { return levels_[0].size(); }
  const H& leaf(uint64_t p) const { return levels_[0][p]; }

  void append(const H& leaf) {
    levels_[0].push_back(leaf);
    uint64_t i = size() - 1;
    for (uint8_t l = 0; l < kDepth && (i & 1); ++l, i >>= 1)
      levels_[l + 1].push_back(H::combine(Level(l), levels_[l][i - 1], levels_[l][i]));
  }

  void truncate(uint64_t n) {
    for (uint8_t l = 0; l <= kDepth; ++l) levels_[l].resize(n >> l);
  }

  // Root of (level, index) with every position from t on empty.
  H node(uint8_t level, uint64_t index, uint64_t t) const {
    uint64_t start = index << level, end = (index + 1) << level;
    if (start >= t) return H::empty_root(Level(level));
    if (end <= t && index < levels_[level].size()) return levels_[level][index];
    if (level == 0) return H::empty_leaf();
    return H::combine(Level(level - 1), node(level - 1, 2 * index, t), node(level - 1, 2 * index + 1, t));
  }
  H root(uint64_t t) const { return node(kDepth, 0, t); }

  std::vector<H> witness(uint64_t p, uint64_t t) const {
    std::vector<H> path;
    for (uint8_t l = 0; l < kDepth; ++l) path.push_back(node(l, (p >> l) ^ 1, t));
    return path;
  }

  incrementalmerkletree::NonEmptyFrontier<H> frontier() const {
    uint64_t p = size() - 1;
    std::vector<H> ommers;
    for (uint8_t k = 0; k < kDepth; ++k)
      if ((p >> k) & 1) ommers.push_back(levels_[k][(p >> k) - 1]);
    return incrementalmerkletree::NonEmptyFrontier<H>::from_parts(Position(p), leaf(p), ommers).value();
  }

 private:
  std::vector<std::vector<H>> levels_;
};

}  // namespace shardtree::test
