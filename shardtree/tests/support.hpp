/*
 * Gives the tests readable failure output, terse builders for trees and addresses, an event
 * recorder, and two independent ways to reach a root. append_leaves drives a tree through the
 * batch builder and insert_tree, while dense_root works out a root by plain recursion over the
 * leaf hashes, so a test can compare the two. The printers sit in the namespaces of the types they
 * print, because GoogleTest finds PrintTo by argument-dependent lookup.
 */
#pragma once
// Shared fixtures of the shard tree tests: the cheap test hash, short constructors, a trace
// recorder and a seed taken from SHARDTREE_SEED.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "incrementalmerkletree/testing.hpp"
#include "shardtree/prunable.hpp"
#include "shardtree/shardtree.hpp"
#include "shardtree/store/memory.hpp"
#include "shardtree/trace.hpp"

namespace shardtree {
inline void PrintTo(const InsertionFailure& f, std::ostream* os) { *os << f.debug_string(); }
inline void PrintTo(const QueryFailure& f, std::ostream* os) { *os << f.debug_string(); }
inline void PrintTo(const MergeFailure& f, std::ostream* os) {
  *os << (f.kind == MergeFailure::Kind::Conflict ? "Conflict(" : "Malformed(") << to_string(f.address) << ")";
}
}  // namespace shardtree
namespace incrementalmerkletree::testing {
inline void PrintTo(const TestHash& x, std::ostream* os) { *os << x.debug_string(); }
}  // namespace incrementalmerkletree::testing
namespace shardtree {
template <class A, class V>
void PrintTo(const Tree<A, V>& t, std::ostream* os) {
  // Other instantiations of Tree print nothing: the discarded branch is not instantiated, so
  // tree_debug need not compile for their annotation and value types.
  if constexpr (std::is_same_v<Tree<A, V>, PrunableSubtree<incrementalmerkletree::testing::TestHash>>) *os << tree_debug(t);
}
}  // namespace shardtree

namespace shardtree::test {

using H = incrementalmerkletree::testing::TestHash;
using T = PrunableSubtree<H>;
using LT = LocatedPrunableSubtree<H>;
using Ret = Retention<uint32_t>;
using MemStore = InMemoryShardStorage<H, uint32_t>;
using MemTree = ShardTree<H, MemStore>;
using incrementalmerkletree::LeafMarking;

inline H h(uint64_t i) { return H::from_u64(i); }
inline Address A(uint8_t l, uint64_t i) { return Address(Level(l), i); }
inline Position P(uint64_t p) { return Position(p); }
inline T nil() { return T(); }
inline T leaf(uint64_t i, uint8_t flags = 0) { return T::leaf({h(i), RetentionFlags(flags)}); }
inline T hleaf(const H& x, uint8_t flags = 0) { return T::leaf({x, RetentionFlags(flags)}); }
inline T parent(T l, T r) { return T::parent(std::nullopt, std::move(l), std::move(r)); }
inline T aparent(const H& ann, T l, T r) { return T::parent(ann, std::move(l), std::move(r)); }
// l is the level of the two children, not of the result: dense_root passes level - 1 to build a
// node at level.
inline H comb(uint8_t l, const H& a, const H& b) { return H::combine(Level(l), a, b); }
inline H empty(uint8_t l) { return H::empty_root(Level(l)); }

constexpr uint8_t CP = RetentionFlags::CHECKPOINT;
constexpr uint8_t MK = RetentionFlags::MARKED;
constexpr uint8_t RF = RetentionFlags::REFERENCE;

// Records every event while alive.
class TraceRecorder {
 public:
  TraceRecorder() {
    // The sink captures this, so a recorder must stay at one address while it lives. The
    // destructor installs an empty sink, not the one that was set before.
    trace::set_sink([this](const trace::Event& e) { events.push_back(e); });
  }
  ~TraceRecorder() { trace::set_sink({}); }
  bool saw(const std::string& message) const {
    for (const auto& e : events)
      if (e.message == message) return true;
    return false;
  }
  // The pointer leads into events, so a later recorded event may invalidate it.
  const trace::Event* find(const std::string& message) const {
    for (const auto& e : events)
      if (e.message == message) return &e;
    return nullptr;
  }
  std::vector<trace::Event> events;
};

// Appends leaves h(start), h(start + 1), ... shard by shard through the minimal-tree builder;
// `retention(p)` gives each leaf's retention.
template <class Tr, class F>
void append_leaves(Tr& tree, uint64_t start, uint64_t count, F&& retention) {
  std::vector<std::pair<H, Ret>> leaves;
  for (uint64_t p = start; p < start + count; ++p) leaves.emplace_back(h(p), retention(p));
  auto it = leaves.cbegin();
  Position pos(start);
  while (it != leaves.cend()) {
    // Each round ends with the shard that holds pos. With shards of 8 leaves, start 6 and count 5
    // insert 6..7, then 8..10.
    Position end = Tr::subtree_addr(pos).position_range_end();
    auto built = build_from_leaves<H, uint32_t>(pos, end, Tr::shard_level(), it, leaves.cend());
    // A failed ASSERT leaves only this function; the calling test runs on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(built.has_value());
    auto r = tree.insert_tree(std::move(built->subtree), std::move(built->checkpoints));
    ASSERT_TRUE(r.ok()) << r.error().message();
    pos = built->last_position + 1;
    it = built->remainder;
  }
}
template <class Tr>
void append_leaves(Tr& tree, uint64_t start, uint64_t count) {
  append_leaves(tree, start, count, [](uint64_t) { return Ret::ephemeral(); });
}

// Root over leaves h(0)..h(n-1) of a dense tree of the given depth, truncated at t.
inline H dense_root(uint8_t level, uint64_t index, uint64_t n, uint64_t t) {
  // A node whose first leaf is at or past n or t is wholly empty; one that straddles the limit
  // recurses. With n = 3 and t = 8, node (1, 1) starts at 2 and combines h(2) with the empty leaf.
  uint64_t start = index << level;
  if (start >= t || start >= n) return H::empty_root(Level(level));
  if (level == 0) return h(start);
  return comb(level - 1, dense_root(level - 1, 2 * index, n, t), dense_root(level - 1, 2 * index + 1, n, t));
}

inline uint64_t test_seed(uint64_t fallback) {
  const char* s = std::getenv("SHARDTREE_SEED");
  // Text that is not a number gives seed 0, not the fallback.
  uint64_t seed = s ? std::strtoull(s, nullptr, 10) : fallback;
  std::printf("seed %llu (re-run with SHARDTREE_SEED=%llu)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  return seed;
}

}  // namespace shardtree::test
