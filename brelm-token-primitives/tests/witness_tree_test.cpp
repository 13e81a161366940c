// The persistent witness trees against a plain reference that recomputes every root and path from the
// leaves, for both node hashes.
#include "brelm_token_primitives/witness_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace btp = brelm_token_primitives;
using btp::Bytes32;
using btp::Fp;

namespace {

namespace wte = btp::witness_tree_error;
// The kind and the text: two errors of one kind but another tree differ in their text.
std::string describe(const btp::WitnessTreeError& e) { return std::string(e.name()) + ": " + e.message(); }
const std::string kInvalidMark = describe(wte::InvalidMark{});
template <class Hash>
std::string full_error() {
  return describe(wte::Full{Hash::kTree});
}
template <class Hash>
std::string noncanonical_error() {
  return describe(wte::NoncanonicalLeaf{Hash::kTree});
}

constexpr std::uint64_t kFull = btp::kWitnessTreeCapacity;

Bytes32 random_leaf(std::mt19937_64& rng) {
  Bytes32 b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  b[31] &= 0x3f;  // below the modulus
  return b;
}

Bytes32 key_of(std::uint64_t n) {
  Bytes32 k{};
  for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  k[31] = 0xa5;
  return k;
}

Fp fp(const Bytes32& b) { return Fp::from_bytes(b).value; }

// Leaves after an optional frontier prefix; every root and sibling is recomputed from them, the
// prefix's subtrees standing for the leaves they cover.
template <class Hash>
struct Reference {
  std::map<std::pair<unsigned, std::uint64_t>, Fp> prefix;  // (height, first position) -> hash
  std::uint64_t base = 0;
  std::vector<Fp> leaves;
  std::map<Bytes32, std::uint64_t> marks;

  std::uint64_t size() const { return base + leaves.size(); }

  Fp node(unsigned h, std::uint64_t start) const {
    if (start >= size()) return Hash::empty_root(h);
    if (auto it = prefix.find({h, start}); it != prefix.end()) return it->second;
    if (h == 0) return leaves.at(start - base);
    const std::uint64_t half = std::uint64_t{1} << (h - 1);
    return Hash::node(static_cast<std::uint8_t>(h - 1), node(h - 1, start), node(h - 1, start + half));
  }
  Fp root() const { return node(btp::kWitnessTreeDepth, 0); }
  std::array<Fp, btp::kWitnessTreeDepth> siblings(std::uint64_t p) const {
    std::array<Fp, btp::kWitnessTreeDepth> s{};
    for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h) s[h] = node(h, ((p >> h) ^ 1u) << h);
    return s;
  }
  bool marked(std::uint64_t p) const {
    for (const auto& [k, q] : marks)
      if (q == p) return true;
    return false;
  }
  // The failure a witness of `p` must give, or none when it must succeed.
  std::optional<std::string> witness_error(std::uint64_t p) const {
    if (p < size() && marked(p)) return std::nullopt;
    if ((p ^ 1u) < size() && marked(p ^ 1u)) return "wallet witness does not match the note";
    return "missing wallet witness";
  }
};

// A frontier of `size` leaves with random subtree hashes, for the tree and for the reference.
template <class Hash>
std::pair<btp::WitnessTree<Hash>, Reference<Hash>> frontier_pair(std::uint64_t size, std::mt19937_64& rng) {
  std::array<std::optional<Bytes32>, btp::kWitnessTreeDepth + 1> slots{};
  Reference<Hash> ref;
  std::uint64_t start = 0;
  for (int h = static_cast<int>(btp::kWitnessTreeDepth); h >= 0; --h) {
    if (!((size >> h) & 1u)) continue;
    slots[static_cast<unsigned>(h)] = random_leaf(rng);
    ref.prefix[{static_cast<unsigned>(h), start}] = fp(*slots[static_cast<unsigned>(h)]);
    start += std::uint64_t{1} << h;
  }
  ref.base = size;
  auto t = btp::WitnessTree<Hash>::from_frontier(size, slots);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return {std::move(t).value(), std::move(ref)};
}

template <class Hash>
void expect_matches(const btp::WitnessTree<Hash>& t, const Reference<Hash>& ref,
                    const std::vector<std::uint64_t>& positions) {
  ASSERT_EQ(t.size(), ref.size());
  ASSERT_EQ(t.marks().size(), ref.marks.size());
  EXPECT_TRUE(t.tree_root().hash == ref.root());
  for (std::uint64_t p : positions) {
    const auto w = t.witness(static_cast<std::uint32_t>(p));
    const auto want = ref.witness_error(p);
    if (want) {
      ASSERT_FALSE(w.ok()) << "position " << p;
      EXPECT_EQ(w.error().message(), *want) << "position " << p;
      continue;
    }
    ASSERT_TRUE(w.ok()) << "position " << p << ": " << w.error().message();
    EXPECT_TRUE(w.value().leaf == ref.leaves.at(p - ref.base)) << "position " << p;
    EXPECT_TRUE(w.value().siblings == ref.siblings(p)) << "position " << p;
  }
  for (const auto& [k, p] : ref.marks) EXPECT_EQ(t.mark_position(k), std::optional<std::uint32_t>(static_cast<std::uint32_t>(p)));
}

std::vector<std::uint64_t> all_positions(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t p = from; p < to; ++p) v.push_back(p);
  return v;
}

template <class Hash>
class WitnessTreeTest : public ::testing::Test {};
using Policies = ::testing::Types<btp::DepositRightHash, btp::NoteCommitmentHash>;
TYPED_TEST_SUITE(WitnessTreeTest, Policies);

// Random appends (marked or not, some under a key already in use), forgets (known and unknown keys)
// and copies; after every step the tree, and every copy taken earlier, equal their references.
TYPED_TEST(WitnessTreeTest, RandomSequencesMatchReference) {
  using Tree = btp::WitnessTree<TypeParam>;
  // WITNESS_TREE_SEED=<n> re-runs a failing sequence.
  const char* env = std::getenv("WITNESS_TREE_SEED");
  const std::uint64_t seed = env ? std::strtoull(env, nullptr, 0) : std::random_device{}();
  SCOPED_TRACE("WITNESS_TREE_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 3; ++round) {
    // Round 0 starts empty; the others continue from a frontier, one of them close to the end.
    const std::uint64_t start = round == 0 ? 0 : round == 1 ? (rng() % 1000) : kFull - 40;
    auto [tree, ref] = start == 0 ? std::pair<Tree, Reference<TypeParam>>{} : frontier_pair<TypeParam>(start, rng);
    std::vector<std::pair<Tree, Reference<TypeParam>>> copies;
    std::uint64_t next_key = 0;
    for (int step = 0; step < 60; ++step) {
      const unsigned op = static_cast<unsigned>(rng() % 10);
      if (op < 6 && tree.size() < kFull) {
        const Bytes32 leaf = random_leaf(rng);
        std::optional<Bytes32> mark;
        if (op < 3) mark = key_of(next_key++);
        if (op == 3 && !ref.marks.empty()) mark = ref.marks.begin()->first;  // already present
        const auto r = tree.append_leaf(leaf, mark);
        if (op == 3 && !ref.marks.empty()) {
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(describe(r.error()), kInvalidMark);
        } else {
          ASSERT_TRUE(r.ok()) << r.error().message();
          if (mark) ref.marks[*mark] = ref.size();
          ref.leaves.push_back(fp(leaf));
        }
      } else if (op < 9) {
        // A known key most of the time, else one never used.
        Bytes32 k = key_of(rng() % (next_key + 2));
        if (!ref.marks.empty() && rng() % 4 != 0) {
          auto it = ref.marks.begin();
          std::advance(it, static_cast<long>(rng() % ref.marks.size()));
          k = it->first;
        }
        const Bytes32 root_before = tree.root_bytes();
        tree.forget_mark(k);
        ref.marks.erase(k);
        EXPECT_EQ(tree.root_bytes(), root_before);
      } else {
        copies.emplace_back(tree.copy(), ref);
      }
      expect_matches(tree, ref, all_positions(ref.base, std::min(ref.size() + 1, kFull)));
    }
    for (const auto& [c, cref] : copies) expect_matches(c, cref, all_positions(cref.base, cref.size()));
  }
}

// The last positions: slot 32 alone once full, the witness of position 2^32 - 1, and no room after.
TYPED_TEST(WitnessTreeTest, FullTreeAndLastPosition) {
  std::mt19937_64 rng(7);
  auto [tree, ref] = frontier_pair<TypeParam>(kFull - 3, rng);
  const std::vector<std::uint64_t> last = {kFull - 4, kFull - 3, kFull - 2, kFull - 1};
  for (std::uint64_t p = kFull - 3; p < kFull; ++p) {
    const Bytes32 leaf = random_leaf(rng);
    ASSERT_TRUE(tree.append_leaf(leaf, key_of(p)).ok());
    ref.leaves.push_back(fp(leaf));
    ref.marks[key_of(p)] = p;
    expect_matches(tree, ref, last);
  }
  ASSERT_TRUE(tree.full());
  for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h) EXPECT_FALSE(tree.slots()[h].has_value()) << h;
  ASSERT_TRUE(tree.slots()[btp::kWitnessTreeDepth].has_value());
  EXPECT_TRUE(tree.slots()[btp::kWitnessTreeDepth]->hash == ref.root());

  const Bytes32 root = tree.root_bytes();
  const Bytes32 leaf = random_leaf(rng);
  const Bytes32 batch[] = {leaf};
  for (const auto& r : {tree.append_leaf(leaf, std::nullopt), tree.append_batch(batch, {}, {})}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe(r.error()), full_error<TypeParam>());
  }
  EXPECT_EQ(tree.size(), kFull);

  // Forgetting under slot 32 drops that leaf's path only.
  tree.forget_mark(key_of(kFull - 1));
  ref.marks.erase(key_of(kFull - 1));
  EXPECT_EQ(tree.root_bytes(), root);
  expect_matches(tree, ref, last);

  // A full frontier is accepted as such; one leaf short of it takes exactly one more.
  auto [full, full_ref] = frontier_pair<TypeParam>(kFull, rng);
  EXPECT_TRUE(full.full());
  EXPECT_TRUE(full.tree_root().hash == full_ref.root());
  auto [almost, almost_ref] = frontier_pair<TypeParam>(kFull - 1, rng);
  const Bytes32 two[] = {leaf, leaf};
  EXPECT_EQ(describe(almost.append_batch(two, {}, {}).error()), full_error<TypeParam>());
  EXPECT_TRUE(almost.append_batch(std::span(two, 1), {}, {}).ok());
  EXPECT_TRUE(almost.full());
}

TYPED_TEST(WitnessTreeTest, FrontierMustMatchItsSize) {
  using Tree = btp::WitnessTree<TypeParam>;
  std::array<std::optional<Bytes32>, btp::kWitnessTreeDepth + 1> slots{};
  slots[0] = Bytes32{};
  slots[2] = Bytes32{};
  EXPECT_TRUE(Tree::from_frontier(5, slots).ok());
  struct Case {
    std::uint64_t size;
    unsigned toggle;  // slot whose presence is flipped, or 99 for none
    bool noncanonical;
    std::string error;
  };
  const std::string frontier = describe(wte::InvalidFrontier{});
  const Case cases[] = {
      {4, 99, false, frontier},  // slot 0 present for an even size
      {5, 2, false, frontier},   // slot 2 missing
      {kFull + 5, 99, false, frontier},
      {5, 99, true, noncanonical_error<TypeParam>()},
  };
  for (const Case& c : cases) {
    auto s = slots;
    if (c.toggle != 99) s[c.toggle] = s[c.toggle] ? std::nullopt : std::optional<Bytes32>(Bytes32{});
    if (c.noncanonical) s[2]->fill(0xff);
    const auto r = Tree::from_frontier(c.size, s);
    ASSERT_FALSE(r.ok()) << c.size;
    EXPECT_EQ(describe(r.error()), c.error) << c.size;
  }
}

// A leaf that is not a canonical field encoding is refused, alone or anywhere in a batch, and a bad
// mark refuses the whole batch: nothing is appended, marked or forgotten.
TYPED_TEST(WitnessTreeTest, RefusedBatchesChangeNothing) {
  using Tree = btp::WitnessTree<TypeParam>;
  std::mt19937_64 rng(11);
  Tree tree;
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(tree.append_leaf(random_leaf(rng), key_of(i)).ok());
  const Tree before = tree.copy();

  Bytes32 bad{};
  bad.fill(0xff);
  Bytes32 modulus_plus = random_leaf(rng);
  modulus_plus[31] = 0x40;  // at or above the modulus
  const Bytes32 good = random_leaf(rng);
  const Bytes32 forget[] = {key_of(0)};
  for (const Bytes32& b : {bad, modulus_plus}) {
    const auto r = tree.append_leaf(b, key_of(100));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe(r.error()), noncanonical_error<TypeParam>());
    const Bytes32 batch[] = {good, b, good};
    const auto rb = tree.append_batch(batch, {}, forget);
    ASSERT_FALSE(rb.ok());
    EXPECT_EQ(describe(rb.error()), noncanonical_error<TypeParam>());
  }

  const Bytes32 batch[] = {good, good};
  struct Case {
    const char* what;
    std::vector<btp::BatchMark> marks;
  };
  const std::vector<Case> cases = {
      {"position below the size", {{key_of(50), 4}}},
      {"position just past the batch", {{key_of(50), 7}}},
      {"repeated position", {{key_of(50), 5}, {key_of(51), 5}}},
      {"repeated key", {{key_of(50), 5}, {key_of(50), 6}}},
      {"key already marked", {{key_of(3), 6}}},
  };
  for (const Case& c : cases) {
    const auto r = tree.append_batch(batch, c.marks, forget);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(describe(r.error()), kInvalidMark) << c.what;
  }
  EXPECT_EQ(tree.size(), before.size());
  EXPECT_EQ(tree.marks().size(), before.marks().size());
  EXPECT_EQ(tree.root_bytes(), before.root_bytes());
  EXPECT_EQ(tree.retained_node_count(), before.retained_node_count());
  EXPECT_TRUE(tree.witness(0).ok());

  // The same batch with good marks goes in, and its forget list runs after the marks are recorded.
  const Bytes32 forget_new[] = {key_of(0), key_of(51)};
  const std::vector<btp::BatchMark> ok_marks = {{key_of(50), 5}, {key_of(51), 6}};
  ASSERT_TRUE(tree.append_batch(batch, ok_marks, forget_new).ok());
  EXPECT_EQ(tree.size(), 7u);
  EXPECT_EQ(tree.mark_position(key_of(50)), std::optional<std::uint32_t>(5));
  EXPECT_FALSE(tree.mark_position(key_of(51)).has_value());
  EXPECT_FALSE(tree.witness(0).ok());
  EXPECT_FALSE(tree.witness(6).ok());
  EXPECT_TRUE(tree.witness(5).ok());
}

// The root is cached per state: every append of a non-empty leaf gives a new anchor (never the one
// cached before), forgetting keeps it, and a copy shares the cache of its unchanged state.
TYPED_TEST(WitnessTreeTest, AnchorFollowsEveryChange) {
  using Tree = btp::WitnessTree<TypeParam>;
  std::mt19937_64 rng(13);
  Tree tree;
  Reference<TypeParam> ref;
  std::set<Bytes32> anchors = {tree.root_bytes()};
  for (std::uint64_t i = 0; i < 24; ++i) {
    const Bytes32 leaf = random_leaf(rng);
    const std::optional<Bytes32> mark = i % 3 == 0 ? std::optional<Bytes32>(key_of(i)) : std::nullopt;
    const Tree copy = tree.copy();
    const Bytes32 copy_root = copy.root_bytes();
    ASSERT_TRUE(tree.append_leaf(leaf, mark).ok());
    ref.leaves.push_back(fp(leaf));
    const Bytes32 anchor = tree.root_bytes();
    EXPECT_TRUE(anchors.insert(anchor).second) << "append " << i;
    EXPECT_TRUE(tree.tree_root().hash == ref.root());
    EXPECT_EQ(copy.root_bytes(), copy_root);
    if (mark) {
      tree.forget_mark(*mark);
      EXPECT_EQ(tree.root_bytes(), anchor);
    }
  }
  // Concurrent first requests on one state agree.
  ASSERT_TRUE(tree.append_leaf(random_leaf(rng), std::nullopt).ok());
  std::vector<Bytes32> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = tree.root_bytes(); });
  for (auto& t : threads) t.join();
  for (const Bytes32& r : seen) EXPECT_EQ(r, seen[0]);
}

// Copies share their nodes; a change to one copy (append, forget) leaves the other's view intact.
TYPED_TEST(WitnessTreeTest, CopiesShareStructureAndStayApart) {
  using Tree = btp::WitnessTree<TypeParam>;
  std::mt19937_64 rng(17);
  Tree a;
  Reference<TypeParam> ref;
  for (std::uint64_t i = 0; i < 13; ++i) {
    const Bytes32 leaf = random_leaf(rng);
    const bool marked = i % 2 == 0;
    ASSERT_TRUE(a.append_leaf(leaf, marked ? std::optional<Bytes32>(key_of(i)) : std::nullopt).ok());
    ref.leaves.push_back(fp(leaf));
    if (marked) ref.marks[key_of(i)] = i;
  }
  const Tree b = a.copy();
  for (unsigned h = 0; h <= btp::kWitnessTreeDepth; ++h) {
    ASSERT_EQ(a.slots()[h].has_value(), b.slots()[h].has_value());
    if (a.slots()[h]) {
      EXPECT_EQ(a.slots()[h]->node.get(), b.slots()[h]->node.get()) << h;
    }
  }
  EXPECT_TRUE(a.marks().shares_root_with(b.marks()));

  for (std::uint64_t i = 0; i < 13; i += 2) a.forget_mark(key_of(i));
  ASSERT_TRUE(a.append_leaf(random_leaf(rng), key_of(99)).ok());
  // 14 leaves: the new leaf 13 sits in slot 1 beside leaf 12, so only that slot's parent and leaf stay.
  EXPECT_EQ(a.retained_node_count(), 2u);
  expect_matches(b, ref, all_positions(0, 14));
}

// Forgetting marks releases their paths: the retained count falls with every forget down to zero,
// and never exceeds 32 nodes per marked leaf plus the leaf markers.
TYPED_TEST(WitnessTreeTest, ForgottenMarksShrinkWhatIsRetained) {
  using Tree = btp::WitnessTree<TypeParam>;
  std::mt19937_64 rng(19);
  Tree tree;
  std::vector<Bytes32> marked;
  std::vector<Bytes32> leaves(200);
  for (auto& l : leaves) l = random_leaf(rng);
  std::vector<btp::BatchMark> marks;
  for (std::uint32_t p = 0; p < leaves.size(); p += 7) {
    marks.push_back({key_of(p), p});
    marked.push_back(key_of(p));
  }
  ASSERT_TRUE(tree.append_batch(leaves, marks, {}).ok());
  std::size_t count = tree.retained_node_count();
  EXPECT_LE(count, marked.size() * 33);
  std::shuffle(marked.begin(), marked.end(), rng);
  for (const Bytes32& k : marked) {
    tree.forget_mark(k);
    const std::size_t now = tree.retained_node_count();
    EXPECT_LT(now, count);
    count = now;
  }
  EXPECT_EQ(count, 0u);
  for (const auto& s : tree.slots())
    if (s) {
      EXPECT_EQ(s->node, nullptr);
    }
}

// The node operations on their own: joins retain exactly when a child does; forgetting an unretained
// position beside a retained one changes nothing; depth 1 reads bit 0 only.
TEST(WitnessTreeNodes, JoinAndForgetLeaf) {
  using H = btp::DepositRightHash;
  const Fp a = Fp::from_u64(3), b = Fp::from_u64(5);
  const btp::SubtreeRef plain = btp::join_subtrees<H>(0, {a, nullptr}, {b, nullptr});
  EXPECT_TRUE(plain.hash == H::node(0, a, b));
  EXPECT_EQ(plain.node, nullptr);

  auto leaf = std::make_shared<btp::RetainedNode>();
  btp::SubtreeRef right_only = btp::join_subtrees<H>(0, {a, nullptr}, {b, leaf});
  ASSERT_NE(right_only.node, nullptr);
  EXPECT_EQ(right_only.node->kind, btp::RetainedNode::Kind::Parent);
  EXPECT_EQ(right_only.node->left.node, nullptr);
  EXPECT_EQ(right_only.node->right.node, leaf);

  // Position 2 has bit 0 clear: the unretained left leaf; bits above depth are ignored.
  btp::forget_leaf(right_only, 1, 2);
  ASSERT_NE(right_only.node, nullptr);
  EXPECT_EQ(right_only.node->left.node, nullptr);
  EXPECT_EQ(right_only.node->right.node, leaf);
  // A shared node is copied before it changes: the other holder keeps its view.
  const btp::SubtreeRef other = right_only;
  btp::forget_leaf(right_only, 1, 3);
  EXPECT_EQ(right_only.node, nullptr);
  EXPECT_TRUE(right_only.hash == H::node(0, a, b));
  ASSERT_NE(other.node, nullptr);
  EXPECT_EQ(other.node->right.node, leaf);

  btp::SubtreeRef none{a, nullptr};
  btp::forget_leaf(none, 32, 0);
  EXPECT_EQ(none.node, nullptr);
}

// Deposit-right spenders look their witness up by mark.
TEST(WitnessTreeNodes, DepositRightWitnessByMark) {
  std::mt19937_64 rng(23);
  btp::DepositRightWalletTree t;
  Reference<btp::DepositRightHash> ref;
  for (std::uint64_t i = 0; i < 6; ++i) {
    const Bytes32 leaf = random_leaf(rng);
    ASSERT_TRUE(t.append_leaf(leaf, i == 4 ? std::optional<Bytes32>(key_of(i)) : std::nullopt).ok());
    ref.leaves.push_back(fp(leaf));
  }
  const auto w = btp::deposit_right_path(t, key_of(4));
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w.value().position, 4u);
  EXPECT_EQ(w.value().leaf, ref.leaves[4].to_bytes());
  const auto sib = ref.siblings(4);
  for (unsigned h = 0; h < btp::kWitnessTreeDepth; ++h) EXPECT_EQ(w.value().siblings[h], sib[h].to_bytes()) << h;
  EXPECT_EQ(btp::deposit_right_path(t, key_of(3)).error().message(), "missing deposit-right wallet witness");
  t.forget_mark(key_of(4));
  EXPECT_EQ(btp::deposit_right_path(t, key_of(4)).error().message(), "missing deposit-right wallet witness");
}

// Both instances start from their own empty roots: E(32) of the zero leaf and of the Tesmara leaf 2.
TEST(WitnessTreeNodes, EmptyRootsPerHash) {
  Fp e = Fp::zero();
  for (unsigned h = 0; h < 32; ++h) e = btp::DepositRightHash::node(static_cast<std::uint8_t>(h), e, e);
  EXPECT_TRUE(btp::DepositRightWalletTree().tree_root().hash == e);
  Fp n = Fp::from_u64(2);
  for (unsigned h = 0; h < 32; ++h) n = btp::NoteCommitmentHash::node(static_cast<std::uint8_t>(h), n, n);
  EXPECT_TRUE(btp::WalletCommitmentTree().tree_root().hash == n);
  EXPECT_TRUE(btp::NoteCommitmentHash::empty_root(32) == n);
}

}  // namespace

// The texts a refused block, payment or scan shows: each tree names itself in the leaf and room errors.
TEST(WitnessTreeError, DisplayTexts) {
  using T = btp::WitnessTreeKind;
  struct Case {
    btp::WitnessTreeError error;
    const char* text;
  };
  const Case cases[] = {
      {wte::NoncanonicalLeaf{T::DepositRight}, "noncanonical deposit-right field"},
      {wte::NoncanonicalLeaf{T::NoteCommitment}, "invalid note commitment"},
      {wte::Full{T::DepositRight}, "deposit-right tree full"},
      {wte::Full{T::NoteCommitment}, "wallet commitment tree full"},
      {wte::InvalidMark{}, "invalid wallet witness mark"},
      {wte::InvalidFrontier{}, "invalid witness tree frontier"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text) << c.text;
}
