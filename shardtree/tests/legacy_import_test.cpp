/*
 * Tests the import of legacy witnesses into a shard tree, with a dense reference tree supplying
 * the expected roots and paths. legacy_tree and legacy_witness rebuild the old structures from the
 * reference, and import_legacy_witness then puts them into a store. Importing records no
 * checkpoint, so a test that reads a root or path must have one added separately. Shards here have
 * their roots at level 16 and cover 65536 positions, which is why many cases sit around 65535 and
 * 65536.
 */
#include <random>

#include "reference.hpp"
#include "shardtree/legacy.hpp"
#include "shardtree/store/caching.hpp"
#include "support.hpp"

namespace shardtree::test {
namespace {

using CTree = incrementalmerkletree::CommitmentTree<H>;
using Witness = incrementalmerkletree::IncrementalWitness<H>;

// The legacy tree over leaves [first, last] of `ref`, as its own tree starting at position 0.
CTree legacy_tree(const DenseTree& ref, uint64_t first, uint64_t last) {
  // Positions restart at 0 here. The hashes still match the reference because the callers pass a
  // `first` where a subtree begins that is large enough to hold the run.
  incrementalmerkletree::NonEmptyFrontier<H> f(ref.leaf(first));
  for (uint64_t p = first + 1; p <= last; ++p) f.append(ref.leaf(p));
  uint64_t n = last - first + 1;
  std::vector<H> om = f.ommers();
  size_t k = 0;
  std::optional<H> left, right;
  // The legacy form holds the bottom pair apart. An odd count leaves the last leaf alone on the
  // left; an even count puts it on the right, with its level-0 ommer on the left.
  if (n & 1) {
    left = f.leaf();
  } else {
    left = om[k++];
    right = f.leaf();
  }
  std::vector<std::optional<H>> parents;
  // Without the bottom pair, bit b of the rest tells whether a full subtree of 2^b leaves exists.
  // For n = 6 the rest is 4 (binary 100): level 1 is absent and level 2 takes the next ommer.
  // Ommers are used from the lowest level up, so k must advance just where a bit is set.
  uint64_t rest = n - ((n & 1) ? 1 : 2);
  for (uint8_t b = 1; (rest >> b) != 0; ++b) parents.push_back(((rest >> b) & 1) ? std::optional(om[k++]) : std::nullopt);
  return *CTree::from_parts(left, right, parents);
}

// The witness that a legacy wallet holds for leaf p once the tree has reached `tip`.
Witness legacy_witness(const DenseTree& ref, uint64_t p, uint64_t tip) {
  std::vector<H> filled;
  std::optional<CTree> cursor;
  for (uint8_t k = 0; k < 32; ++k) {
    // A set bit means the sibling at this level lies to the left, where the tree over 0..p already
    // accounts for it.
    if ((p >> k) & 1) continue;
    // The sibling to the right covers [start, end). For p = 5 and tip = 9, level 1 gives 6..7,
    // which is complete and becomes a filled hash; level 3 gives 8..15, which is partial and
    // becomes a cursor over 8..9.
    uint64_t idx = (p >> k) + 1, start = idx << k, end = (idx + 1) << k;
    if (end - 1 <= tip) {
      filled.push_back(ref.node(k, idx, tip + 1));
      continue;
    }
    // The first incomplete sibling ends the walk, since right siblings at higher levels start
    // beyond it and so beyond the tip. If it has not begun either, there is no cursor.
    if (start <= tip) cursor = legacy_tree(ref, start, tip);
    break;
  }
  return *Witness::from_parts(legacy_tree(ref, 0, p), filled, cursor);
}

DenseTree dense(uint64_t n) {
  DenseTree d;
  for (uint64_t i = 0; i < n; ++i) d.append(h(i));
  return d;
}

TEST(LegacyImport, WitnessesAloneGiveRootsAndPaths) {
  struct Case {
    uint64_t n;
    std::vector<uint64_t> marked;
  };
  // The last case spans two shards, with marks on both sides of the boundary and on the tip
  // itself.
  const Case cases[] = {{8, {5}}, {12, {0, 3, 4, 11}}, {100, {17, 64, 99}}, {70000, {5, 65530, 65535, 65536, 69999}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    DenseTree ref = dense(c.n);
    uint64_t tip = c.n - 1;
    MemTree t(MemStore(), 100);
    for (uint64_t p : c.marked) {
      auto w = legacy_witness(ref, p, tip);
      ASSERT_EQ(w.tip_position(), Position(tip));
      auto r = import_legacy_witness(t, w, 7);
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
    EXPECT_EQ(t.store().checkpoint_count().value(), 0u);  // importing records no checkpoint
    // Added by hand so that the root and the paths can be asked for as of the tip.
    ASSERT_TRUE(t.store().add_checkpoint(7, Checkpoint::at_position(Position(tip))).ok());
    auto root = t.root_as_of_checkpoint(7);
    ASSERT_TRUE(root.ok()) << root.error().message();
    EXPECT_EQ(*root.value(), ref.root(c.n));
    for (uint64_t p : c.marked) {
      auto w = t.auth_path_at_checkpoint(Position(p), 7);
      ASSERT_TRUE(w.ok()) << w.error().message() << " at " << p;
      // The tree has seen nothing but the witnesses, so a full path here shows that they alone
      // supply every sibling it needs.
      EXPECT_EQ(w.value()->path, ref.witness(p, c.n)) << p;
    }
  }
}

TEST(LegacyImport, WithBlockFrontiersThroughTheCachingStore) {
  DenseTree ref = dense(70000);
  auto cached = CachedShardStorage<MemStore>::load(MemStore()).value();
  ShardTree<H, CachedShardStorage<MemStore>> t(std::move(cached), 100);
  // The first frontier ends in shard 0 and the second in shard 1, so the import has to agree with
  // nodes already stored in both.
  for (uint64_t tip : {65000u, 69999u}) {
    DenseTree part = dense(tip + 1);
    Frontier<H, 32> f = Frontier<H, 32>::from_non_empty(part.frontier()).value();
    ASSERT_TRUE(t.insert_frontier_nodes(*f.value(), Ret::checkpoint(static_cast<uint32_t>(tip), LeafMarking::Reference)).ok());
  }
  for (uint64_t p : {64999u, 65536u}) ASSERT_TRUE(import_legacy_witness(t, legacy_witness(ref, p, 69999), 69999).ok());
  // Flushing consumes the caching store and hands back the backend, so t is not used after this.
  auto backend = std::move(t.store()).flush();
  ASSERT_TRUE(backend.ok());
  // A new tree directly over the backend shows that the cached changes really reached it.
  MemTree m(std::move(backend).value(), 100);
  EXPECT_EQ(*m.root_as_of_checkpoint(69999).value(), ref.root(70000));
  EXPECT_EQ(*m.root_as_of_checkpoint(65000).value(), ref.root(65001));
  for (uint64_t p : {64999u, 65536u}) EXPECT_EQ(m.auth_path_at_checkpoint(Position(p), 69999).value()->path, ref.witness(p, 70000));
}

TEST(LegacyImport, ShardNodesEdgeCases) {
  DenseTree ref = dense(8);
  // p = 5 with one filled hash: the hash covers 6 and 7; the future subtree stops at level 3.
  Witness w = *Witness::from_parts(legacy_tree(ref, 0, 5), {ref.node(1, 3, 8)}, std::nullopt);
  // One filled hash at level 1 stands for two leaves, which moves the tip from 5 to 7.
  EXPECT_EQ(w.filled_width(), 2u);
  EXPECT_EQ(w.tip_position(), Position(7));
  auto nodes = witness_shard_nodes<H>(LT{A(16, 0), nil()}, w);
  ASSERT_TRUE(nodes.ok());
  const LT& s = nodes.value().shard;
  EXPECT_EQ(s.leaf_value_at(P(5))->flags.bits, MK);
  ASSERT_TRUE(s.subtree_at(A(1, 3)).has_value());
  EXPECT_EQ(*s.subtree_at(A(1, 3))->root.leaf_value(), (PrunableValue<H>{ref.node(1, 3, 8), RetentionFlags()}));
  EXPECT_FALSE(nodes.value().supertree.has_value());
  EXPECT_FALSE(nodes.value().tip.has_value());

  // A cursor in the same shard is merged, its leaf carrying CHECKPOINT.
  DenseTree ten = dense(10);
  Witness wc = legacy_witness(ten, 5, 9);
  ASSERT_TRUE(wc.cursor().has_value());
  auto merged = witness_shard_nodes<H>(LT{A(16, 0), nil()}, wc);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged.value().shard.leaf_value_at(P(9))->flags.bits, CP);
  EXPECT_FALSE(merged.value().tip.has_value());

  // A cursor whose leaves start in the next shard becomes a separate tip subtree.
  DenseTree big = dense(65540);
  // The low 16 bits of 65535 are all set, so its first sibling to the right is the whole next
  // shard, (16, 1). The cursor therefore covers 65536..65539.
  Witness wt = legacy_witness(big, 65535, 65539);
  auto split = witness_shard_nodes<H>(LT{A(16, 0), nil()}, wt);
  ASSERT_TRUE(split.ok());
  ASSERT_TRUE(split.value().tip.has_value());
  EXPECT_EQ(MemTree::subtree_addr(split.value().tip->root_addr.position_range_start()), A(16, 1));
  MemTree t(MemStore(), 100);
  ASSERT_TRUE(import_legacy_witness(t, wt, 1).ok());
  EXPECT_EQ(t.store().shards().size(), 2u);
  EXPECT_EQ(t.store().get_shard(A(16, 1)).value()->leaf_value_at(P(65539))->flags.bits, CP);

  // Without filled nodes or cursor: the marked leaf and its ommers, those above the shard in the cap.
  DenseTree d = dense(65540);
  MemTree u(MemStore(), 100);
  // The witnessed leaf is the tip, so no sibling to its right has begun. Its ommer at level 16 is
  // the root of shard 0, which belongs in the cap.
  ASSERT_TRUE(import_legacy_witness(u, legacy_witness(d, 65539, 65539), 1).ok());
  EXPECT_EQ(u.store().get_shard(A(16, 1)).value()->leaf_value_at(P(65539))->flags.bits, MK);
  auto cap_node = LT{A(32, 0), u.store().cap()}.subtree_at(A(16, 0));
  ASSERT_TRUE(cap_node.has_value());
  EXPECT_EQ(cap_node->root.leaf_value()->hash, d.node(16, 0, 65540));

  // Another shard than the witnessed leaf's is out of range.
  EXPECT_EQ(witness_shard_nodes<H>(LT{A(16, 3), nil()}, w).error(), InsertionFailure::out_of_range(P(5), P(196608), P(262144)));
}

TEST(LegacyImport, RefusedWitnessesChangeNothing) {
  DenseTree ref = dense(20);
  MemTree t(MemStore(), 100);
  ASSERT_TRUE(import_legacy_witness(t, legacy_witness(ref, 3, 19), 1).ok());
  // A full copy of the store, compared after each refusal to show that a failed import leaves no
  // partial write.
  MemStore before = t.store();
  // A witness over the empty tree has no leaf to import.
  Witness empty = *Witness::from_parts(CTree::empty(), {h(1)}, std::nullopt);
  auto e = import_legacy_witness(t, empty, 1);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().insert(), nullptr);
  EXPECT_TRUE(t.store() == before);
  // A witness whose leaves after the witnessed one run past the end of the tree.
  std::vector<std::optional<H>> parents(31, h(3));
  // Two leaves and 31 full parents, of 2, 4, up to 2^31 leaves, add up to exactly 2^32, the whole
  // capacity.
  auto full = CTree::from_parts(h(1), h(2), parents);
  ASSERT_EQ(full->size(), uint64_t{1} << 32);
  auto one = CTree::from_parts(h(4), std::nullopt, {});
  // The cursor's single leaf would fall at position 4294967296, one past the last valid one; the
  // error below names that address.
  Witness beyond = *Witness::from_parts(*full, {}, *one);
  auto b = import_legacy_witness(t, beyond, 1);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().debug_string(), "Insert(InputMalformed(Address { level: Level(0), index: 4294967296 }))");
  EXPECT_TRUE(t.store() == before);
  // A witness of another tree conflicts with what is stored.
  DenseTree other;
  // Only leaf 1 differs. Importing leaf 8 brings an ommer over 0..7, whose hash contradicts what
  // the first witness stored for that range.
  for (uint64_t i = 0; i < 20; ++i) other.append(h(i + (i == 1 ? 1000 : 0)));
  auto c = import_legacy_witness(t, legacy_witness(other, 8, 19), 1);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().insert()->kind(), InsertionFailure::Kind::Conflict);
  EXPECT_TRUE(t.store() == before);
}

// Witnesses decoded from mutated bytes import or fail; they never stop the process.
TEST(LegacyImport, MutatedWitnessBytesNeverAbort) {
  uint64_t seed = test_seed(7311);
  std::mt19937_64 rng(seed);
  DenseTree ref = dense(300);
  std::vector<std::vector<uint8_t>> corpus;
  for (uint64_t p : {0u, 1u, 5u, 77u, 128u, 255u}) {
    std::vector<uint8_t> b;
    incrementalmerkletree::write_incremental_witness(b, legacy_witness(ref, p, 299));
    corpus.push_back(b);
  }
  size_t imported = 0;
  for (int i = 0; i < 3000; ++i) {
    auto b = corpus[rng() % corpus.size()];
    // The bound is drawn again at each test, so an input gets one to three edits, with chances of
    // 3/9, 4/9 and 2/9.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
      if (rng() % 2) b[rng() % b.size()] = static_cast<uint8_t>(rng());
      else b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    auto w = incrementalmerkletree::read_incremental_witness<H>(std::span<const uint8_t>(b));
    // Bytes that do not decode are an accepted outcome; just the ones that do go on to the import.
    if (!w.ok()) continue;
    // A new tree each round keeps one import from conflicting with an earlier one.
    MemTree t(MemStore(), 100);
    if (import_legacy_witness(t, w.value(), 1).ok()) ++imported;
  }
  // Without this the test would also pass if no mutated witness ever got through the import.
  EXPECT_GT(imported, 0u);
}

}  // namespace
}  // namespace shardtree::test
