/*
 * Checks the note commitment trees of the mulvec, velmont, tesmara and harvenel pools against
 * slower references that reach the same result another way. Batch inserts are compared with
 * leaf-by-leaf appends, and roots with hashes folded level by level. Further tests cover the
 * cached root, the legacy and serialized forms, and the update that applies a block's commitments
 * to a tree set. Large trees are built from a position and random ommers, so a tree near its last
 * leaf costs a few nodes. The random generators have fixed seeds, so a failing run repeats
 * exactly.
 */
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "norla_chain/mulvec/tree.hpp"
#include "norla_chain/parallel/batch_frontier.hpp"
#include "norla_chain/parallel/tree.hpp"
#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/tesmara/tree.hpp"
#include "corvantile/corvantile.hpp"
#include "corvantile/tables.hpp"
#include "marso_curves/fields.hpp"
#include "norla_chain/velmont/tree.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

using namespace norla_chain;
using incrementalmerkletree::Frontier;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
namespace bf = norla_chain::parallel::batch_frontier;

namespace {

// A cheap level-sensitive node hash for exhaustive batch tests; its layer form hashes pair by pair.
struct TestNode {
  // Zero-initialised on purpose: TestNode{} has to equal empty_leaf() and the first entry of the
  // empty_root table.
  std::array<std::uint8_t, 32> b{};
  const std::array<std::uint8_t, 32>& bytes() const { return b; }
  // The message is 65 bytes: the level, then the left child, then the right child. A batch walk
  // that passes the wrong level or swaps two children therefore ends in a different root and the
  // comparison with the appends fails.
  static TestNode combine(Level l, const TestNode& x, const TestNode& y) {
    std::vector<std::uint8_t> m(1, l.value());
    m.insert(m.end(), x.b.begin(), x.b.end());
    m.insert(m.end(), y.b.begin(), y.b.end());
    return TestNode{platform::sha256(m)};
  }
  static TestNode empty_leaf() { return TestNode{}; }
  // Refuses bytes whose last byte has one of its top four bits set. random_node clears those bits,
  // so its output is accepted, while a commitment ending in 0xff is refused; the update test
  // relies on that refusal.
  static std::optional<TestNode> from_bytes(const std::array<std::uint8_t, 32>& b) {
    if (b[31] & 0xf0) return std::nullopt;
    return TestNode{b};
  }
  static TestNode empty_root(Level h) {
    // Built once, on first use. Entry 0 is the empty leaf and entry i + 1 hashes entry i with
    // itself at level i, so 33 entries cover heights 0 to 32; at() throws for a greater height.
    static const std::vector<TestNode> t = [] {
      std::vector<TestNode> v{TestNode{}};
      for (std::uint8_t i = 0; i < 32; ++i) v.push_back(combine(Level(i), v.back(), v.back()));
      return v;
    }();
    return t.at(h.value());
  }
  static void combine_layer(std::uint8_t level, std::span<const TestNode> nodes, std::span<TestNode> out) {
    // A fatal gtest assertion returns from the enclosing function, which must be void. On failure
    // this layer's output stays unfilled, but the calling test runs on.
    ASSERT_EQ(nodes.size(), 2 * out.size());
    ASSERT_GE(out.size(), 2u);  // single pairs are hashed directly
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = combine(Level(level), nodes[2 * i], nodes[2 * i + 1]);
  }
  friend bool operator==(const TestNode&, const TestNode&) = default;
};
// Keeps TestNode usable in the Tesmara batch insert: if it stops meeting that concept, the build
// fails here and not deep inside the template code.
static_assert(tesmara::tree::TesmaraNodeHash<TestNode>);

// Works for a node type whose 32 bytes sit in a member b. One generator draw is spent per byte, so
// the number and order of calls decide the values of later nodes in the same test.
template <class H>
H random_node(std::mt19937_64& rng) {
  H n;
  for (auto& x : n.b) x = static_cast<std::uint8_t>(rng());
  n.b[31] &= 0x0f;  // keep field encodings canonical
  return n;
}

// A frontier with its last leaf at `pos` and arbitrary ommers.
template <class H>
Frontier<H, 32> frontier_at(std::uint64_t pos, std::mt19937_64& rng) {
  std::vector<H> ommers;
  // A frontier holds one ommer per set bit of its position, and from_parts is given exactly that
  // many. Position 6 is 110 in binary and takes two; position 2^32 - 1 takes 32, which is how a
  // full tree is made without appending its leaves.
  for (int i = 0; i < std::popcount(pos); ++i) ommers.push_back(random_node<H>(rng));
  auto f = Frontier<H, 32>::from_parts(Position(pos), random_node<H>(rng), ommers);
  EXPECT_TRUE(static_cast<bool>(f));
  return std::move(f).value();
}

// The reference: leaf-by-leaf appends and the last subtree they completed.
template <class H>
std::optional<bf::CompletedSubtree<H>> append_one_by_one(Frontier<H, 32>& f, std::span<const H> leaves) {
  bf::CompletedSubtree<H> rec;
  for (const auto& l : leaves) {
    if (!f.append(l)) return std::nullopt;
    auto p = f.value()->position().value();
    // A subtree spans 2^16 leaves, so its last leaf has all low 16 bits set and the high bits give
    // its index: 65535 ends subtree 0 and 131071 ends subtree 1. The root has to be taken right
    // here, because the next append moves the frontier on. A later completion overwrites an
    // earlier one.
    if ((p & 0xffff) == 0xffff) rec = std::pair{static_cast<std::uint16_t>(p >> 16), f.value()->root(Level(16))};
  }
  return rec;
}

template <class H, class Insert>
void check_batch_equals_appends(Frontier<H, 32> start, std::size_t n, std::mt19937_64& rng, Insert insert) {
  std::vector<H> leaves;
  for (std::size_t i = 0; i < n; ++i) leaves.push_back(random_node<H>(rng));
  Frontier<H, 32> a = start, b = start;
  auto ref = append_one_by_one<H>(a, leaves);
  auto got = insert(b, std::span<const H>(leaves));
  std::string where = "start " + std::to_string(start.tree_size()) + " n " + std::to_string(n);
  // When the reference overflows, the insert must fail too, with the error for depth 33, one more
  // than the tree's 32. The frontiers are not compared in this case, since the reference has
  // already taken the leaves that fitted.
  if (!ref) {
    ASSERT_FALSE(static_cast<bool>(got)) << where;
    EXPECT_EQ(got.error(), incrementalmerkletree::FrontierFailure::max_depth_exceeded(33)) << where;
    return;
  }
  ASSERT_TRUE(static_cast<bool>(got)) << where;
  EXPECT_TRUE(a == b) << where;
  EXPECT_EQ(got.value(), *ref) << where;
}

}  // namespace

TEST(TreesMulvec, NodeHashAndEmptyRoots) {
  using mulvec::tree::Node;
  EXPECT_EQ(platform::hex_encode(Node::empty_root(Level(1)).b),
            "da5698be17b9b46962335799779fbeca8ce5d491c0d26243bafef9ea1837a9d8");
  std::array<std::uint8_t, 64> zeros{};
  // Hashing the two zero children with the full SHA-256 gives another value, so combine must not
  // be replaced by a plain sha256 of the 64 bytes.
  EXPECT_NE(Node::empty_root(Level(1)).b, platform::sha256(zeros));
  // The table runs from the root down: index 0 holds the empty root of height 29 and index 29 the
  // empty leaf. Its index is 29 minus the height that empty_root takes.
  EXPECT_EQ(mulvec::tree::mulvec_empty_roots()[29], Node{});
  EXPECT_EQ(mulvec::tree::mulvec_empty_roots()[0], Node::empty_root(Level(29)));
  Node a{}, b{};
  a.b[0] = 1;
  b.b[5] = 9;
  // This hash ignores the level, unlike the Tesmara one, but it does depend on the order of the
  // children.
  EXPECT_EQ(Node::combine(Level(0), a, b), Node::combine(Level(7), a, b));
  EXPECT_NE(Node::combine(Level(0), a, b), Node::combine(Level(0), b, a));
  // The tree is 29 levels high, so height 30 has no empty root and the request panics.
  EXPECT_THROW((void)Node::empty_root(Level(30)), platform::Panic);
}

TEST(TreesMulvec, AppendRootAndFullTree) {
  mulvec::tree::NoteCommitmentTree t;
  EXPECT_EQ(t.note_commitment_tree_size(), 0u);
  EXPECT_EQ(t.root(), mulvec::tree::Node::empty_root(Level(29)).b);
  std::array<std::uint8_t, 32> cm{};
  cm[3] = 0x42;
  ASSERT_TRUE(static_cast<bool>(t.append(cm)));
  // The root() call above had filled the cache, so this shows that append drops the stale root and
  // does not recompute it at once.
  EXPECT_FALSE(t.cached_root());
  mulvec::tree::Node n{cm};
  // A lone first leaf is a left child on each of the 29 levels, so its sibling is the empty root
  // of the same height. This folds the expected root without using the frontier.
  for (std::uint8_t h = 0; h < 29; ++h) n = mulvec::tree::Node::combine(Level(h), n, mulvec::tree::Node::empty_root(Level(h)));
  EXPECT_EQ(t.root(), n.b);
  EXPECT_EQ(t.cached_root(), n.b);

  // The last position, 2^29 - 1, has 29 set bits and so needs 29 ommers. Their values do not
  // matter here.
  std::vector<mulvec::tree::Node> ommers(29);
  auto f = incrementalmerkletree::Frontier<mulvec::tree::Node, 29>::from_parts(Position((1ULL << 29) - 1), {}, ommers);
  ASSERT_TRUE(static_cast<bool>(f));
  mulvec::tree::NoteCommitmentTree full(std::move(f).value());
  // Computed before the append so that the cache is filled; a refused append must leave both the
  // size and this cached root as they were.
  auto root_before = full.root();
  auto r = full.append(cm);
  ASSERT_FALSE(static_cast<bool>(r));
  EXPECT_EQ(r.error().to_string(), "the note commitment tree is full");
  EXPECT_EQ(full.note_commitment_tree_size(), 1ULL << 29);
  EXPECT_EQ(full.cached_root(), root_before);
}

TEST(TreesVelmont, EmptyAndOneLeafRoots) {
  using velmont::tree::Node;
  velmont::tree::NoteCommitmentTree t;
  EXPECT_EQ(t.note_commitment_tree_size(), 0u);
  EXPECT_FALSE(t.tree_subtree_index());
  EXPECT_FALSE(t.tree_is_complete_subtree());
  EXPECT_FALSE(t.completed_subtree());
  // No leaf has been added, so a whole subtree of 2^16 leaves is still to come. With one leaf,
  // below, the count falls to 65535 and the index appears as 0.
  EXPECT_EQ(t.subtree_leaves_left(), 65536u);
  EXPECT_EQ(Node::from_base(t.root()), Node::from_crypto(velmont_crypto::velmont_empty_tree_root()));

  std::mt19937_64 rng(1);
  Node leaf = random_node<Node>(rng);
  // The leaf goes into a copy of the frontier and a new tree is built from it, since the test has
  // a node and not a note commitment to append.
  auto f = t.frontier();
  ASSERT_TRUE(f.append(leaf));
  velmont::tree::NoteCommitmentTree one(f);
  Node n = leaf;
  for (std::uint8_t h = 0; h < 32; ++h) n = Node::combine(Level(h), n, Node::empty_root(Level(h)));
  EXPECT_EQ(Node::from_base(one.root()), n);
  EXPECT_EQ(one.tree_subtree_index(), 0);
  EXPECT_FALSE(one.tree_is_complete_subtree());
  EXPECT_EQ(one.subtree_leaves_left(), 65535u);
}

TEST(TreesVelmont, SubtreeBookkeeping) {
  std::mt19937_64 rng(2);
  // An absent position gives the empty tree, while position 0 would give a tree with one leaf.
  // Each call draws fresh random nodes, so the expectations below hold whatever the tree contents
  // are and depend on the positions alone.
  auto tree_at = [&](std::optional<std::uint64_t> pos) {
    if (!pos) return parallel::tree::TreeCore<TestNode, 32>();
    return parallel::tree::TreeCore<TestNode, 32>(frontier_at<TestNode>(*pos, rng));
  };
  auto t65535 = tree_at(65535);
  EXPECT_TRUE(t65535.is_complete_subtree());
  EXPECT_EQ(t65535.subtree_leaves_left(), 0u);
  auto cs = t65535.completed_subtree();
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs->first, 0);
  // The completed subtree's root is the frontier's root taken at height 16, not the root of the
  // whole tree.
  EXPECT_EQ(cs->second, t65535.frontier().value()->root(Level(16)));
  auto t65536 = tree_at(65536);
  EXPECT_EQ(t65536.subtree_index(), 1);
  EXPECT_FALSE(t65536.is_complete_subtree());
  EXPECT_FALSE(t65536.completed_subtree());
  // Position 65536 is the first leaf of subtree 1: one of its 65536 leaves is in place and 65535
  // are left.
  EXPECT_EQ(t65536.subtree_leaves_left(), 65535u);
  EXPECT_EQ(tree_at((1ULL << 32) - 1).subtree_index(), 65535);

  // The answer is true when the current tree has completed a subtree that the earlier one had not,
  // or stands exactly on a subtree's last leaf. From 65534 to 65536 the leaf 65535 is passed, so
  // true; from 65535 to 65536 subtree 0 was already complete, so false. Equal positions at 65535
  // give true, and going back from 70000 to 10 gives false.
  struct Case {
    std::optional<std::uint64_t> prev, cur;
    bool expect;
  } cases[] = {{std::nullopt, 65535, true}, {65535, 65536, false},   {65534, 65536, true},
               {65536, 65546, false},       {10, 3 * 65536, true},   {std::nullopt, std::nullopt, false},
               {std::nullopt, 5, false},    {65535, 65535, true},     {70000, 10, false}};
  for (const auto& c : cases)
    EXPECT_EQ(tree_at(c.cur).has_new_subtree_since(tree_at(c.prev)), c.expect)
        << (c.prev ? std::to_string(*c.prev) : "empty") << " -> " << (c.cur ? std::to_string(*c.cur) : "empty");
}

TEST(TreesVelmont, CacheEqualityCopyAndPoison) {
  std::mt19937_64 rng(3);
  auto f = frontier_at<velmont::tree::Node>(6, rng);
  velmont::tree::NoteCommitmentTree a(f), b(f);
  (void)a.root();
  // Both trees come from the same frontier, but the root was asked of one only. Equality must
  // still hold between a tree with a cached root and one without.
  EXPECT_TRUE(a.cached_root());
  EXPECT_FALSE(b.cached_root());
  EXPECT_TRUE(velmont::tree::velmont_note_commitment_tree_eq(a, b));
  // A copy takes the cached root along but has its own cache, so clearing the copy's leaves the
  // source's in place.
  velmont::tree::NoteCommitmentTree c(a);
  EXPECT_TRUE(c.cached_root());
  c.clear_cached_root();
  EXPECT_FALSE(c.cached_root());
  EXPECT_TRUE(a.cached_root());
  // Trees with different frontiers and no cache are unequal without hashing.
  velmont::tree::NoteCommitmentTree d(frontier_at<velmont::tree::Node>(6, rng));
  EXPECT_FALSE(d == b);
  c.poison_for_test();
  try {
    (void)c.root();
    // Reached only if root() returned in spite of the poisoned cache. The message is checked as
    // well, so that a panic from some other cause does not pass for this one.
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_NE(std::string(e.what()).find(parallel::tree::kPoisonedLock), std::string::npos);
  }
  // Comparing and clearing go through the same cache as root(), so they panic on the poisoned tree
  // too.
  EXPECT_THROW((void)(c == a), platform::Panic);
  EXPECT_THROW(c.clear_cached_root(), platform::Panic);
  // A non-canonical root node cannot become a Velmont root.
  velmont::tree::Node bad;
  // The bytes are handed over as the already cached root, so no hashing happens and the panic
  // comes from turning them into a root.
  bad.b.fill(0xff);
  velmont::tree::NoteCommitmentTree e(frontier_at<velmont::tree::Node>(0, rng), bad);
  EXPECT_THROW((void)e.root(), platform::Panic);
}

namespace {
// A node hash that fails like a broken invariant in the middle of a root computation.
struct PanickingNode {
  // Takes no part in hashing; it only lets a test leaf differ from the empty one.
  std::uint8_t v = 0;
  static PanickingNode empty_leaf() { return {}; }
  static PanickingNode empty_root(Level) { return {}; }
  static PanickingNode combine(Level, const PanickingNode&, const PanickingNode&) { platform::panic("node hash failed"); }
  friend bool operator==(const PanickingNode&, const PanickingNode&) = default;
};
}  // namespace

TEST(TreesCache, PanicWhileComputingTheRootPoisonsTheCache) {
  Frontier<PanickingNode, 4> f;
  // The first append to an empty frontier combines nothing, so it succeeds even with a node hash
  // that panics. The panic waits until the root is asked for.
  ASSERT_TRUE(f.append(PanickingNode{1}));
  const parallel::tree::TreeCore<PanickingNode, 4> t(f);
  EXPECT_THROW((void)t.root_node(), platform::Panic);
  // One pass for each way into the cache. Both must now report the poisoned lock; a second "node
  // hash failed" would mean that the root was being computed again after the failure.
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) (void)t.cached_root_node();
      if (i == 1) (void)t.root_node();
      FAIL() << "the cache was not poisoned";
    } catch (const platform::Panic& e) {
      EXPECT_NE(std::string(e.what()).find(parallel::tree::kPoisonedLock), std::string::npos);
    }
  }
}

TEST(TreesBatch, ChunkDecomposition) {
  // Splits the 99 leaves from position 3 into the largest aligned blocks. Sizes 1, 4, 8, 16, 32,
  // 32, 4 and 2 start at 3, 4, 8, 16, 32, 64, 96 and 100 and end before 102, which gives the
  // levels listed below.
  auto chunks = bf::aligned_chunks(3, 99);
  std::vector<int> levels;
  for (const auto& c : chunks) levels.push_back(c.level);
  EXPECT_EQ(levels, (std::vector<int>{0, 2, 3, 4, 5, 5, 2, 1}));
  std::mt19937_64 rng(4);
  Frontier<TestNode, 32> f;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.append(random_node<TestNode>(rng)));
  std::vector<TestNode> leaves;
  for (int i = 0; i < 100; ++i) leaves.push_back(random_node<TestNode>(rng));
  // Three leaves are in place, so 100 more fill positions 3 to 102. The last one stays as the
  // frontier's own leaf, which leaves the 99 before it for the chunks above. Position 102 is
  // 1100110 in binary, hence four ommers.
  ASSERT_TRUE(static_cast<bool>(tesmara::tree::batch::batch_insert(f, std::span<const TestNode>(leaves))));
  EXPECT_EQ(f.value()->position().value(), 102u);
  EXPECT_EQ(f.value()->leaf(), leaves.back());
  EXPECT_EQ(f.value()->ommers().size(), 4u);  // levels 1, 2, 5, 6
}

// Both reducers against leaf-by-leaf appends: random starts (near subtree boundaries, deep in the tree,
// near the end), random counts, segments that fill a subtree exactly and batches over several subtrees.
TEST(TreesBatch, RandomisedBatchEqualsAppends) {
  std::mt19937_64 rng(5);
  auto halving = [](Frontier<TestNode, 32>& f, std::span<const TestNode> l) {
    return bf::batch_insert(f, l, bf::HalvingReducer<TestNode>{});
  };
  auto layered = [](Frontier<TestNode, 32>& f, std::span<const TestNode> l) {
    return tesmara::tree::batch::batch_insert(f, l);
  };
  const std::uint64_t end = 1ULL << 32;
  // The cases sit on edges. From 65534 one leaf lands exactly on 65535, and from 65535 another
  // 65536 leaves fill subtree 1 to its last leaf, 131071. From end - 40, 39 leaves reach the last
  // position and 40 are one too many. The final case completes two subtrees before its last leaf
  // overflows.
  std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> cases = {
      {std::nullopt, 1}, {std::nullopt, 31}, {std::nullopt, 32}, {std::nullopt, 65536}, {std::nullopt, 65537},
      {65529, 10},       {65534, 1},        {65500, 36},        {65500, 37},          {3, 100},
      {65535, 65536},    {end - 2, 1},      {end - 2, 2},       {end - 1, 1},         {end - 40, 39},
      {end - 40, 40},    {end - 65536 - 5, 65541}};
  for (int i = 0; i < 12; ++i) {
    std::uint64_t pos = rng() % end;
    // Every third start is moved to within 63 leaves of the end of its subtree, so that a batch of
    // up to 2999 leaves is likely to cross the boundary.
    if (i % 3 == 0) pos = (pos | 0xffff) - rng() % 64;
    cases.push_back({pos, static_cast<std::size_t>(rng() % 3000)});
  }
  for (const auto& [pos, n] : cases) {
    Frontier<TestNode, 32> start = pos ? frontier_at<TestNode>(*pos, rng) : Frontier<TestNode, 32>();
    // Both reducers begin from the same frontier, but each call draws its own leaves, so they are
    // compared with the appends and not with each other.
    check_batch_equals_appends<TestNode>(start, n, rng, halving);
    check_batch_equals_appends<TestNode>(start, n, rng, layered);
  }
}

TEST(TreesBatch, VelmontBatchEqualsAppends) {
  std::mt19937_64 rng(6);
  using velmont::tree::Node;
  auto insert = [](Frontier<Node, 32>& f, std::span<const Node> l) { return velmont::tree::velmont_batch_insert(f, l); };
  // Starts 65529 and 65471 with 10 and 65 leaves end at 65539 and 65536, so both pass the end of
  // subtree 0. The start at the last position must be refused.
  for (auto [pos, n] : std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>>{
           {std::nullopt, 31}, {std::nullopt, 32}, {2, 100}, {65529, 10}, {65471, 65}, {(1ULL << 32) - 1, 1}, {1000, 257}}) {
    Frontier<Node, 32> start = pos ? frontier_at<Node>(*pos, rng) : Frontier<Node, 32>();
    check_batch_equals_appends<Node>(start, n, rng, insert);
  }
  // The tree form: the cached root is refilled and the completed subtree reported.
  velmont::tree::NoteCommitmentTree t(frontier_at<Node>(65529, rng));
  std::vector<Node> leaves;
  for (int i = 0; i < 10; ++i) leaves.push_back(random_node<Node>(rng));
  // From position 65529 ten leaves end at 65539, passing 65535 on the way. The result therefore
  // names subtree 0, and the size is 65540.
  auto r = velmont::tree::velmont_append_batch(t, leaves);
  ASSERT_TRUE(static_cast<bool>(r));
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->first, 0);
  EXPECT_TRUE(t.cached_root());
  EXPECT_EQ(t.note_commitment_tree_size(), 65540u);
  velmont::tree::NoteCommitmentTree full(frontier_at<Node>((1ULL << 32) - 1, rng));
  auto e = velmont::tree::velmont_append_batch(full, leaves);
  ASSERT_FALSE(static_cast<bool>(e));
  EXPECT_EQ(e.error().to_string(), "The note commitment tree is full");
}

TEST(TreesForms, LegacyRecordAndSerializedTree) {
  std::mt19937_64 rng(7);
  using velmont::tree::Node;
  std::vector<Node> l;
  for (int i = 0; i < 3; ++i) l.push_back(random_node<Node>(rng));
  auto hex = [](const std::vector<std::uint8_t>& v) { return platform::hex_encode(v); };
  auto hn = [](const Node& n) { return platform::hex_encode(n.b); };
  // The count byte 1f announces 31 parent slots, for levels 1 to 31, and each absent slot is a
  // single 00 byte, hence 62 zero digits.
  const std::string absent31 = "1f" + std::string(62, '0');

  velmont::tree::NoteCommitmentTree empty;
  // Three zero bytes: no left leaf, no right leaf and a count of no parents. The 31 slots are
  // written only once the tree has a leaf.
  EXPECT_EQ(hex(empty.serialized()), "000000");
  auto le = velmont::tree::legacy::to_legacy(empty);
  EXPECT_FALSE(le.inner);
  EXPECT_EQ(velmont::tree::legacy::from_legacy(le).note_commitment_tree_size(), 0u);

  Frontier<Node, 32> f;
  ASSERT_TRUE(f.append(l[0]));
  velmont::tree::NoteCommitmentTree t1(f);
  EXPECT_EQ(hex(t1.serialized()), "01" + hn(l[0]) + "00" + absent31);
  auto r1 = velmont::tree::legacy::to_legacy(t1);
  ASSERT_TRUE(r1.inner);
  EXPECT_EQ(r1.inner->leaf.kind, parallel::tree::LegacyLeaf<Node>::Case::Left);
  EXPECT_TRUE(r1.inner->ommers.empty());

  ASSERT_TRUE(f.append(l[1]));
  velmont::tree::NoteCommitmentTree t2(f);
  // A present node is a 01 byte followed by its 32 bytes. With two leaves both are written out in
  // full and their parent is not, so all 31 parent slots stay absent.
  EXPECT_EQ(hex(t2.serialized()), "01" + hn(l[0]) + "01" + hn(l[1]) + absent31);
  auto r2 = velmont::tree::legacy::to_legacy(t2);
  EXPECT_EQ(r2.inner->leaf.kind, parallel::tree::LegacyLeaf<Node>::Case::Right);
  EXPECT_EQ(r2.inner->leaf.left, l[0]);
  EXPECT_EQ(r2.inner->leaf.right, l[1]);
  // The two forms count differently. The frontier keeps the left sibling as its first ommer, while
  // the legacy form stores it inside a Right leaf and leaves it out of its ommers.
  EXPECT_TRUE(r2.inner->ommers.empty());
  EXPECT_EQ(t2.frontier().value()->ommers().size(), 1u);

  ASSERT_TRUE(f.append(l[2]));
  velmont::tree::NoteCommitmentTree t3(f);
  Node parent = Node::combine(Level(0), l[0], l[1]);
  // The third leaf is a left child again, so the first two survive only as their parent in the
  // first slot; the other 30 slots are absent, which makes 60 zero digits.
  EXPECT_EQ(hex(t3.serialized()), "01" + hn(l[2]) + "00" + "1f" + "01" + hn(parent) + std::string(60, '0'));
  auto r3 = velmont::tree::legacy::to_legacy(t3);
  EXPECT_EQ(r3.inner->leaf.kind, parallel::tree::LegacyLeaf<Node>::Case::Left);
  EXPECT_EQ(r3.inner->ommers, std::vector<Node>{parent});

  // Round trips keep the frontier and the cached root.
  (void)t3.root();
  for (std::uint64_t pos : {0ULL, 1ULL, 2ULL, 5ULL, 65535ULL, 123456789ULL, (1ULL << 32) - 1}) {
    velmont::tree::NoteCommitmentTree t(frontier_at<Node>(pos, rng));
    // Only the odd positions get a cached root, so the round trip is tried both with and without
    // one. The root must not appear by itself on the way back.
    if (pos % 2) (void)t.root();
    auto back = velmont::tree::legacy::from_legacy(velmont::tree::legacy::to_legacy(t));
    EXPECT_TRUE(back.frontier() == t.frontier()) << pos;
    EXPECT_EQ(back.cached_root().has_value(), t.cached_root().has_value()) << pos;
    mulvec::tree::NoteCommitmentTree m;
    ASSERT_TRUE(static_cast<bool>(m.append({})));
    auto mb = mulvec::tree::legacy::from_legacy(mulvec::tree::legacy::to_legacy(m));
    EXPECT_TRUE(mb.frontier() == m.frontier());
  }

  // Position 5 has two set bits: a Left leaf with one ommer is refused, a Right leaf with one is not.
  parallel::tree::LegacyNonEmptyFrontier<Node> bad{5, {parallel::tree::LegacyLeaf<Node>::Case::Left, l[0], {}}, {l[1]}};
  try {
    (void)velmont::tree::legacy::from_legacy({bad, std::nullopt});
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_NE(std::string(e.what()).find(parallel::tree::kLegacyFrontierInvariant), std::string::npos);
  }
  // The Right leaf brings l[0] as the lowest ommer, and with l[1] that makes the two that position
  // 5 needs. The rebuilt frontier lists them from the lowest level up, and its own leaf is l[2].
  auto good = bad;
  good.leaf = {parallel::tree::LegacyLeaf<Node>::Case::Right, l[0], l[2]};
  auto gt = velmont::tree::legacy::from_legacy({good, std::nullopt});
  EXPECT_EQ(gt.frontier().value()->leaf(), l[2]);
  EXPECT_EQ(gt.frontier().value()->ommers(), (std::vector<Node>{l[0], l[1]}));
  // A position past the depth is refused as well.
  parallel::tree::LegacyNonEmptyFrontier<Node> deep{1ULL << 32, {parallel::tree::LegacyLeaf<Node>::Case::Left, l[0], {}}, {l[1]}};
  // The position 2^32 has one set bit and comes with one ommer, so the ommer count agrees and only
  // the depth check can refuse it.
  EXPECT_THROW((void)velmont::tree::legacy::from_legacy({deep, std::nullopt}), platform::Panic);
}

namespace {
using TreeSet = parallel::tree::BasicNoteCommitmentTreeSet<TestNode>;
using TesmaraTree = TreeSet::TesmaraTree;
// Commitments enter the update as raw bytes. Taking them from random_node keeps them within what
// TestNode::from_bytes accepts.
std::array<std::uint8_t, 32> cm_bytes(std::mt19937_64& rng) { return random_node<TestNode>(rng).b; }
}  // namespace

TEST(TreesUpdate, PoolsSubtreesAndFailureOrder) {
  std::mt19937_64 rng(8);
  TreeSet set;
  set.tesmara = std::make_shared<TesmaraTree>(frontier_at<TestNode>(65529, rng));
  parallel::tree::BlockNoteCommitments c;
  c.height = block::Height(77);
  for (int i = 0; i < 10; ++i) c.tesmara.push_back(cm_bytes(rng));
  // Holds on to the tree from before the update. The set must be given a new tree object, so that
  // other holders of the old pointer still see 65530 leaves.
  auto old_tesmara = set.tesmara;
  ASSERT_TRUE(static_cast<bool>(parallel::tree::note_commitment_trees_update_with_commitments(set, c)));
  // The block fills positions 65530 to 65539 and so completes subtree 0, which is recorded with
  // this block's height.
  ASSERT_TRUE(set.tesmara_subtree);
  EXPECT_EQ(set.tesmara_subtree->index, 0);
  EXPECT_EQ(set.tesmara_subtree->end_height.value, 77u);
  EXPECT_EQ(set.tesmara->note_commitment_tree_size(), 65540u);
  EXPECT_TRUE(set.tesmara->cached_root());
  EXPECT_EQ(old_tesmara->note_commitment_tree_size(), 65530u);  // never changed in place
  EXPECT_FALSE(set.harvenel_subtree);

  // No commitments: nothing runs and everything stays, subtree fields included.
  auto before = set;
  parallel::tree::BlockNoteCommitments none;
  none.height = block::Height(78);
  ASSERT_TRUE(static_cast<bool>(parallel::tree::note_commitment_trees_update_with_commitments(set, none)));
  EXPECT_EQ(set.tesmara, before.tesmara);
  EXPECT_EQ(set.tesmara_subtree, before.tesmara_subtree);
  EXPECT_EQ(set.mulvec, before.mulvec);

  // Velmont only: the Tesmara subtree of the earlier block stays.
  parallel::tree::BlockNoteCommitments v;
  v.height = block::Height(79);
  for (int i = 0; i < 3; ++i) v.velmont.push_back(random_node<velmont::tree::Node>(rng));
  ASSERT_TRUE(static_cast<bool>(parallel::tree::note_commitment_trees_update_with_commitments(set, v)));
  EXPECT_EQ(set.velmont->note_commitment_tree_size(), 3u);
  EXPECT_FALSE(set.velmont_subtree);
  EXPECT_EQ(set.tesmara_subtree, before.tesmara_subtree);
  EXPECT_EQ(set.tesmara, before.tesmara);

  // A block that then starts the next subtree records nothing.
  parallel::tree::BlockNoteCommitments next;
  next.height = block::Height(80);
  next.tesmara.push_back(cm_bytes(rng));
  set.tesmara = std::make_shared<TesmaraTree>(frontier_at<TestNode>(65535, rng));
  ASSERT_TRUE(static_cast<bool>(parallel::tree::note_commitment_trees_update_with_commitments(set, next)));
  // A pool that receives commitments has its subtree field rewritten, here to nothing, because
  // position 65536 completes no subtree. Only a pool without commitments keeps the earlier record.
  EXPECT_FALSE(set.tesmara_subtree);

  // Full trees, reported in pool order; pools before the failure are applied, the rest are not.
  auto full_tesmara = std::make_shared<TesmaraTree>(frontier_at<TestNode>((1ULL << 32) - 1, rng));
  std::vector<mulvec::tree::Node> ommers;
  // Position 2^29 - 2 has 28 set bits and leaves exactly one free slot. The blocks below bring two
  // mulvec commitments, so the first fits and the second fails.
  for (int i = 0; i < std::popcount((1ULL << 29) - 2); ++i) ommers.push_back({});
  auto mf = Frontier<mulvec::tree::Node, 29>::from_parts(Position((1ULL << 29) - 2), {}, ommers);
  auto nearly_full_mulvec = std::make_shared<mulvec::tree::NoteCommitmentTree>(std::move(mf).value());
  // Each row frees the first full pool of the row before, so the reported error moves on by one
  // pool: mulvec, velmont, tesmara, harvenel.
  struct Case {
    bool mulvec_full, velmont_full, tesmara_full, harvenel_full;
    std::string text;
  } cases[] = {{true, true, true, true, "mulvec error: the note commitment tree is full"},
               {false, true, true, true, "velmont error: The note commitment tree is full"},
               {false, false, true, true, "tesmara error: The note commitment tree is full"},
               {false, false, false, true, "harvenel error: The note commitment tree is full"}};
  for (const auto& k : cases) {
    TreeSet s;
    if (k.mulvec_full) s.mulvec = nearly_full_mulvec;
    if (k.velmont_full)
      s.velmont = std::make_shared<velmont::tree::NoteCommitmentTree>(frontier_at<velmont::tree::Node>((1ULL << 32) - 1, rng));
    if (k.tesmara_full) s.tesmara = full_tesmara;
    if (k.harvenel_full) s.harvenel = full_tesmara;
    parallel::tree::BlockNoteCommitments all;
    all.height = block::Height(5);
    all.mulvec = {cm_bytes(rng), cm_bytes(rng)};
    all.velmont = {random_node<velmont::tree::Node>(rng)};
    all.tesmara = {cm_bytes(rng)};
    all.harvenel = {cm_bytes(rng)};
    auto old = s;
    auto r = parallel::tree::note_commitment_trees_update_with_commitments(s, all);
    ASSERT_FALSE(static_cast<bool>(r)) << k.text;
    EXPECT_EQ(r.error().to_string(), k.text);
    // The pointer stays the same only when mulvec itself failed; otherwise it was updated before a
    // later pool failed. Velmont stays the same if it or mulvec failed, and harvenel, being last,
    // stays the same in all four rows.
    EXPECT_EQ(s.mulvec == old.mulvec, k.mulvec_full) << k.text;
    EXPECT_EQ(s.velmont == old.velmont, k.velmont_full || k.mulvec_full) << k.text;
    EXPECT_TRUE(s.harvenel == old.harvenel) << k.text;
    if (k.mulvec_full) {
      // This is the size from before the update: the one commitment that fitted must not be left
      // behind in the set.
      EXPECT_EQ(s.mulvec->note_commitment_tree_size(), (1ULL << 29) - 1);
    }
  }
  // A non-canonical Tesmara commitment cannot come from a parsed transaction.
  parallel::tree::BlockNoteCommitments badcm;
  badcm.tesmara.push_back({});
  badcm.tesmara.back()[31] = 0xff;
  // This is a panic and not an error result: the top bits of the last byte make from_bytes refuse
  // the node.
  EXPECT_THROW((void)parallel::tree::note_commitment_trees_update_with_commitments(set, badcm), platform::Panic);
}

TEST(TreesUpdate, CommitmentsOfARealBlock) {
  auto b = chain_test::mixed_block(12, 3, 40);
  auto c = parallel::tree::block_note_commitments(b);
  EXPECT_EQ(c.height.value, 40u);
  std::size_t mv = 0, vm = 0, ts = 0;
  for (const auto& tx : b.transactions) {
    const auto& d = tx->data();
    // A joinsplit adds two note commitments, while a velmont output and a tesmara action add one
    // each. A transaction may lack any of the bundles.
    if (d.mulvec_bundle) mv += 2 * d.mulvec_bundle->joinsplits.size();
    if (d.velmont_bundle) vm += d.velmont_bundle->shielded_outputs.size();
    if (d.tesmara_bundle) ts += d.tesmara_bundle->actions().size();
  }
  EXPECT_EQ(c.mulvec.size(), mv);
  EXPECT_EQ(c.velmont.size(), vm);
  EXPECT_EQ(c.tesmara.size(), ts);
  block::Block nocb;
  nocb.header = chain_test::test_header();
  // A block with a header but no transactions panics; it does not give an empty list of
  // commitments.
  EXPECT_THROW((void)parallel::tree::block_note_commitments(nocb), platform::Panic);
}

TEST(TreesTesmara, NodeHashEmptyRootsAndBytes) {
  using tesmara::Node;
  std::array<std::uint8_t, 32> two{};
  two[0] = 2;
  EXPECT_EQ(Node::empty_leaf().b, two);
  // This table runs from the root at index 0 to the leaf at index 32. The corvantile table
  // compared below is indexed by height, with the leaf first, so the two must not be swapped.
  EXPECT_EQ(tesmara::tesmara_empty_roots_table()[32], Node::empty_leaf());
  EXPECT_EQ(tesmara::tesmara_empty_roots_table()[0], Node::empty_root(Level(32)));
  EXPECT_EQ(Node::empty_root(Level(1)), Node::combine(Level(0), Node::empty_leaf(), Node::empty_leaf()));
  EXPECT_THROW((void)Node::empty_root(Level(33)), platform::Panic);
  for (std::uint8_t h = 0; h <= 32; ++h) EXPECT_EQ(Node::empty_root(Level(h)).x, corvantile::tesmara_empty_roots()[h]);
  tesmara::tree::NoteCommitmentTree empty;
  EXPECT_EQ(empty.root(), Node::empty_root(Level(32)));

  std::mt19937_64 rng(9);
  std::vector<Node> nodes;
  // The dereference relies on random_node clearing the top four bits, which makes from_bytes
  // accept the bytes.
  for (int i = 0; i < 12; ++i) nodes.push_back(*Node::from_bytes(random_node<velmont::tree::Node>(rng).b));
  EXPECT_NE(Node::combine(Level(0), nodes[0], nodes[1]), Node::combine(Level(1), nodes[0], nodes[1]));
  std::vector<Node> out(6);
  // Hashes six pairs in one call; each result must equal the single combine at the same level, in
  // the same order.
  Node::combine_layer(5, nodes, out);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], Node::combine(Level(5), nodes[2 * i], nodes[2 * i + 1])) << i;

  std::vector<std::uint8_t> b31(31), b33(33);
  EXPECT_EQ(tesmara::tesmara_node_from_slice(b31).error().message(), "wrong byte slice len");
  EXPECT_EQ(tesmara::tesmara_node_from_slice(b33).error().message(), "wrong byte slice len");
  EXPECT_EQ(tesmara::tesmara_node_from_slice(b33).error().debug(), "WrongLength { length: 33 }");
  // Zero minus one is the largest field element, p - 1, with the low byte first. As p is odd that
  // byte is even, so adding 1 cannot carry and gives p, the smallest value that has to be refused.
  auto p = (marso_curves::Fp::zero() - marso_curves::Fp::one()).to_bytes();
  p[0] += 1;  // the modulus itself
  EXPECT_EQ(tesmara::tesmara_node_from_slice(p).error().message(), "invalid Moravi field element");
  EXPECT_TRUE(tesmara::tesmara_node_from_slice(p).error().is<tesmara::node_error::InvalidFieldElement>());
  auto e0 = tesmara::tesmara_node_from_slice(two);
  ASSERT_TRUE(static_cast<bool>(e0));
  EXPECT_EQ(e0.value().x, marso_curves::Fp::from_u64(2));
  EXPECT_EQ(Node::empty_leaf().debug_string(), "tesmara::Node(\"02" + std::string(62, '0') + "\")");
}

// The node hash with an empty subtree's root on the right (which adds that root's words at once) against the
// batch walk of the whole message, on every level; and frontiers' roots, whose upper levels all hash so,
// against the same walk level by level.
TEST(TreesTesmara, EmptyRightNodesHashAsTheWholeWalk) {
  using tesmara::Node;
  const auto walk = [](std::uint8_t level, const Node& l, const Node& r) {
    const auto m = corvantile::merkle_crh_message(level, l.x, r.x);
    return Node::from_fp(corvantile::batch_hash_with_tables(0, m, corvantile::kNodeWords)[0].value);
  };
  std::mt19937_64 rng(11);
  auto canonical = [&] { return *Node::from_bytes(random_node<velmont::tree::Node>(rng).b); };
  const Node top = Node::from_fp(marso_curves::Fp::zero() - marso_curves::Fp::one());
  for (std::uint8_t level = 0; level < 32; ++level) {
    const Node e = Node::empty_root(Level(level));
    // The left nodes include both ends of the field and the empty root itself, so the pair of two
    // empty subtrees is covered on every level.
    for (const Node& left : {Node::from_fp(marso_curves::Fp::zero()), top, e, canonical(), canonical(), canonical()})
      EXPECT_EQ(Node::combine(Level(level), left, e), walk(level, left, e)) << int(level);
    // Another level's empty root on the right is an ordinary node.
    const Node other = Node::empty_root(Level(level == 0 ? 1 : level - 1));
    // Checks that combine recognises an empty root only at its own level. Adding the ready-made
    // words for the wrong level would give a different hash from the walk.
    const Node left = canonical();
    EXPECT_EQ(Node::combine(Level(level), left, other), walk(level, left, other)) << int(level);
  }
  for (std::uint64_t pos : {0ULL, 1ULL, 2ULL, 5ULL, 1023ULL, 1030ULL, 65535ULL, (1ULL << 31), (1ULL << 32) - 2, (1ULL << 32) - 1}) {
    std::vector<Node> ommers;
    for (int i = 0; i < std::popcount(pos); ++i) ommers.push_back(canonical());
    const Node leaf = canonical();
    auto f = std::move(Frontier<Node, 32>::from_parts(Position(pos), leaf, ommers)).value();
    Node digest = leaf;
    std::size_t k = 0;
    // A set bit means the node so far is a right child and takes the next ommer on its left; a
    // clear bit means a left child with an empty subtree on its right. Position 5 uses ommers at
    // levels 0 and 2 and empty roots elsewhere. Position 0 uses empty roots throughout, 2^32 - 1
    // none.
    for (std::uint8_t level = 0; level < 32; ++level)
      digest = (pos >> level) & 1 ? walk(level, ommers[k++], digest) : walk(level, digest, Node::empty_root(Level(level)));
    EXPECT_EQ(tesmara::tree::NoteCommitmentTree(f).root(), digest) << pos;
  }
}

TEST(TreesTesmara, BatchEqualsAppendsAndTreeSet) {
  std::mt19937_64 rng(10);
  using tesmara::Node;
  // Tesmara nodes carry a field element x beside the bytes b, so they are made through from_bytes
  // here and not by random_node filling in b directly.
  auto canonical = [&](std::mt19937_64& r) { return *Node::from_bytes(random_node<velmont::tree::Node>(r).b); };
  auto frontier = [&](std::uint64_t pos) {
    std::vector<Node> om;
    for (int i = 0; i < std::popcount(pos); ++i) om.push_back(canonical(rng));
    return std::move(Frontier<Node, 32>::from_parts(Position(pos), canonical(rng), om)).value();
  };
  for (auto [pos, n] : std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>>{
           {std::nullopt, 31}, {std::nullopt, 32}, {2, 100}, {65529, 10}, {65400, 300}, {(1ULL << 32) - 1, 1}}) {
    Frontier<Node, 32> start = pos ? frontier(*pos) : Frontier<Node, 32>();
    std::vector<Node> leaves;
    for (std::size_t i = 0; i < n; ++i) leaves.push_back(canonical(rng));
    Frontier<Node, 32> a = start, b = start;
    auto ref = append_one_by_one<Node>(a, leaves);
    auto got = tesmara::tree::batch::batch_insert(b, std::span<const Node>(leaves));
    ASSERT_EQ(static_cast<bool>(got), ref.has_value());
    // Only the start at the last position gets here with no reference result. Both sides have then
    // refused the leaf, and there is nothing left to compare.
    if (!ref) continue;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(got.value(), *ref);
  }
  // The production tree set with real blocks' worth of commitments in every pool.
  parallel::tree::NoteCommitmentTreeSet set;
  parallel::tree::BlockNoteCommitments c;
  c.height = block::Height(3);
  for (int i = 0; i < 40; ++i) {
    c.tesmara.push_back(canonical(rng).b);
    c.harvenel.push_back(canonical(rng).b);
  }
  c.velmont.push_back(random_node<velmont::tree::Node>(rng));
  c.mulvec.push_back({});
  ASSERT_TRUE(static_cast<bool>(parallel::tree::note_commitment_trees_update_with_commitments(set, c)));
  EXPECT_EQ(set.tesmara->note_commitment_tree_size(), 40u);
  EXPECT_EQ(set.harvenel->note_commitment_tree_size(), 40u);
  EXPECT_FALSE(set.tesmara == set.harvenel);
  EXPECT_TRUE(set.tesmara->cached_root());
  tesmara::tree::NoteCommitmentTree by_one;
  // Rebuilds the Tesmara pool leaf by leaf from an empty frontier, as a check on the root that the
  // block update produced.
  auto f = by_one.frontier();
  for (const auto& cm : c.tesmara) ASSERT_TRUE(f.append(*Node::from_bytes(cm)));
  EXPECT_EQ(tesmara::tree::NoteCommitmentTree(f).root(), set.tesmara->root());
  auto legacy = tesmara::tree::legacy::to_legacy(*set.tesmara);
  EXPECT_EQ(tesmara::tree::legacy::from_legacy(legacy).root(), set.tesmara->root());
}

namespace {
// The root of a tree of `leaves` level by level with the constant-time MerkleCRH walk: every pair of every
// level hashed anew, the empty roots on the right of the last node.
marso_curves::Fp reference_root(const std::vector<tesmara::Node>& leaves) {
  std::vector<marso_curves::Fp> level;
  for (const auto& l : leaves) level.push_back(l.x);
  const auto& empty = corvantile::tesmara_empty_roots();
  for (std::uint8_t h = 0; h < 32; ++h) {
    if (level.empty()) return empty[32];
    std::vector<marso_curves::Fp> up;
    // The last node of an odd row is paired with the empty root of that height. With three leaves
    // level 0 gives two nodes and level 1 gives one, which is then hashed with an empty root on
    // each of the remaining 30 levels, so the result is the root at full depth 32.
    for (std::size_t i = 0; i < level.size(); i += 2)
      up.push_back(corvantile::tesmara_merkle_combine(h, level[i], i + 1 < level.size() ? level[i + 1] : empty[h]));
    level = std::move(up);
  }
  return level.front();
}
}  // namespace

// The node hash the trees use walks in variable time; it must give the constant-time walk's value for any
// pair, and the tree's root after blocks of every size (one leaf, pairs, across power-of-two edges) must
// be the root of the same leaves computed from scratch.
TEST(TreesTesmara, VariableTimeNodeHashMatchesTheConstantTimeWalk) {
  using tesmara::Node;
  std::mt19937_64 rng(11);
  auto canonical = [&] { return *Node::from_bytes(random_node<velmont::tree::Node>(rng).b); };
  const Node zero = Node::from_fp(marso_curves::Fp::zero());
  const Node top = Node::from_fp(marso_curves::Fp::zero() - marso_curves::Fp::one());
  const Node a = canonical(), b = canonical();
  struct Case {
    std::uint8_t level;
    Node left, right;
  };
  // Beside random pairs these take the ends of the field, equal and swapped children and empty
  // nodes. Level 63 lies above the tree's 32 levels, but both walks accept it and must still
  // agree.
  std::vector<Case> cases{{0, zero, zero},     {0, top, top},         {31, top, zero}, {0, Node::empty_leaf(), Node::empty_leaf()},
                          {7, a, a},           {7, a, b},             {7, b, a},       {31, a, Node::empty_root(Level(31))},
                          {16, zero, b},       {63, a, b}};  // the altitude is a 10-bit word
  for (int i = 0; i < 20; ++i) cases.push_back({static_cast<std::uint8_t>(rng() % 32), canonical(), canonical()});
  for (const auto& c : cases)
    EXPECT_EQ(Node::combine(Level(c.level), c.left, c.right).x, corvantile::tesmara_merkle_combine(c.level, c.left.x, c.right.x))
        << "level " << int(c.level) << " " << c.left.debug_string() << " " << c.right.debug_string();

  std::vector<Node> leaves;
  tesmara::tree::NoteCommitmentTree tree;
  // The tree grows through these blocks to 1, 2, 4, 7, 8, 14, 16, 30, 31, 32, 64 and 69 leaves, so
  // it stops on powers of two, just before one and past them. The same tree is carried along, so
  // an error in an early block would still show later.
  for (std::size_t block : {1, 1, 2, 3, 1, 6, 2, 14, 1, 1, 32, 5}) {
    std::vector<Node> add;
    for (std::size_t i = 0; i < block; ++i) add.push_back(canonical());
    ASSERT_TRUE(static_cast<bool>(tesmara::tree::batch::append_batch(tree, std::span<const Node>(add))));
    leaves.insert(leaves.end(), add.begin(), add.end());
    EXPECT_EQ(tree.root().x, reference_root(leaves)) << leaves.size() << " leaves";
    // Leaf by leaf through the frontier's own appends, the root computed afresh on a copy.
    auto f = tesmara::tree::NoteCommitmentTree().frontier();
    // All leaves so far are appended again from an empty frontier, so this check owes nothing to
    // the batch code or to a cached root.
    for (const auto& l : leaves) ASSERT_TRUE(f.append(l));
    EXPECT_EQ(tesmara::tree::NoteCommitmentTree(f).root(), tree.root()) << leaves.size() << " leaves";
  }
}
