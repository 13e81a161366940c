/*
 * Exercises history nodes and the tree over them with small synthetic leaves. Node tests compare
 * serialized sizes with known totals, round-trip entries of each version, truncate them at each
 * length and recompute the hashes independently. Tree tests build from given peaks, append a leaf
 * and compare the returned links, the root and the merged data with ranges combined directly. The
 * last cases cover trees that cannot be searched for peaks or have none.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dravo_history/history.hpp"
#include "platform/blake2.hpp"
#include "platform/panic.hpp"

namespace dravo_history {
namespace {

constexpr std::uint32_t kBranch = 0xC2D6D0B4;

// The height h also sets the times and the commitment bytes, so nearby leaves differ. Work and the
// first count are 1, so in a parent both equal the number of leaves.
NodeData leaf(std::uint64_t h, Version v = Version::TesmaraOnward) {
  NodeData n;
  n.version = v;
  n.consensus_branch_id = kBranch;
  n.subtree_commitment.fill(static_cast<std::uint8_t>(h));
  n.start_time = n.end_time = static_cast<std::uint32_t>(1000 + h);
  n.start_target = n.end_target = 0x1f07ffff;
  n.start_velmont_root.fill(0x10);
  n.end_velmont_root.fill(0x10);
  n.subtree_total_work[0] = 1;
  n.start_height = n.end_height = h;
  n.velmont_tx_count = 1;
  if (v != Version::PreTesmara) n.tesmara_tx_count = 2;
  return n;
}

// A complete range of leaves [a, a + n).
NodeData range(std::uint64_t a, std::uint64_t n) {
  // Halving needs n to be a power of two. range(4, 2) is combine(leaf(4), leaf(5)), the same
  // pairing that append_leaf makes, so the results can be compared whole.
  if (n == 1) return leaf(a);
  return combine(range(a, n / 2), range(a + n / 2, n / 2));
}

MmrEntry entry(const NodeData& d) { return MmrEntry{std::nullopt, d}; }

TEST(NodeData, SerializedSizesAndRoundTrips) {
  NodeData pre = leaf(7, Version::PreTesmara);
  // 144 fixed bytes plus one byte each for two heights and a count.
  EXPECT_EQ(node_data_bytes(pre).size(), 147u);
  NodeData har = leaf(300, Version::HarvenelOnward);
  har.velmont_tx_count = har.tesmara_tx_count = har.harvenel_tx_count = 0xFFFF;
  // Height 300 and count 0xFFFF take 3 bytes each: 144 + 9, then twice 64 + 3, is 287.
  EXPECT_EQ(node_data_bytes(har).size(), 287u);
  NodeData big = leaf(1, Version::HarvenelOnward);
  // One past 0xFFFFFFFF, so the end height needs the 9-byte form, as does the count below.
  big.end_height = 0x1'0000'0000ull;
  big.velmont_tx_count = UINT64_MAX;
  big.subtree_total_work.fill(0xEE);
  for (const NodeData& n : {pre, har, big, leaf(5)}) {
    for (bool node : {false, true}) {
      // Child indexes 3 and 9 are arbitrary, as reading and writing an entry does not look them
      // up.
      MmrEntry e{node ? std::optional(std::pair{EntryLink::stored(3), EntryLink::stored(9)}) : std::nullopt, n};
      std::array<std::uint8_t, kMaxEntrySize> buf{};
      auto w = write_entry(e, buf);
      ASSERT_TRUE(w.ok());
      Reader r(buf);
      auto back = read_entry(kBranch, n.version, r);
      ASSERT_TRUE(back.ok()) << back.error().message;
      EXPECT_EQ(back->data, n);
      EXPECT_EQ(back->children, e.children);
      // The buffer is longer than the entry, so this shows that reading stops exactly where
      // writing did.
      EXPECT_EQ(r.position(), *w);
      // Every truncation fails with the end-of-input error.
      for (std::size_t k = 0; k < *w; ++k) {
        Reader t{std::span<const std::uint8_t>(buf).first(k)};
        auto x = read_entry(kBranch, n.version, t);
        ASSERT_FALSE(x.ok());
        EXPECT_EQ(x.error().kind, IoError::Kind::UnexpectedEof);
      }
    }
  }
  // The entry needs 148 bytes: the kind and 147 of node data.
  std::array<std::uint8_t, 100> small{};
  auto too_short = write_entry(entry(pre), small);
  ASSERT_FALSE(too_short.ok());
  EXPECT_EQ(too_short.error().message, "failed to write whole buffer");
}

TEST(NodeData, ReadRefusals) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    IoError::Kind kind;
    std::string message;
  };
  // The 144 zero bytes cover what precedes the heights: a 32-byte commitment, four 4-byte values,
  // two roots and the work.
  auto node_with = [](std::vector<std::uint8_t> heights) {
    heights.insert(heights.begin(), 144, 0);
    heights.push_back(0);  // Velmont count
    return heights;
  };
  // FD 10 00 is 16 and the 8-byte case is 1, so both fail while the start height is read, before
  // the range is tested. The full range 0 to UINT64_MAX has one block more than a 64-bit count can
  // hold.
  const std::vector<Case> cases = {
      {"end below start", node_with({10, 9}), IoError::Kind::InvalidData,
       "history node height range does not contain a representable number of blocks"},
      {"all heights", node_with({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), IoError::Kind::InvalidData,
       "history node height range does not contain a representable number of blocks"},
      {"non-canonical", node_with({0xFD, 0x10, 0x00, 0x20}), IoError::Kind::InvalidInput, "non-canonical CompactSize"},
      {"non-canonical 8-byte", node_with({0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0x20}), IoError::Kind::InvalidInput,
       "non-canonical CompactSize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    auto n = read_node_data(kBranch, Version::PreTesmara, r);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().kind, c.kind);
    EXPECT_EQ(n.error().message, c.message);
  }
  // Equal heights are a valid range of one block, which also shows that the helper's layout is
  // readable.
  const auto five = node_with({5, 5});
  Reader ok(five);
  EXPECT_TRUE(read_node_data(kBranch, Version::PreTesmara, ok).ok());
  // The kind is refused before any node data is read; otherwise this one-byte input would end in
  // UnexpectedEof.
  std::vector<std::uint8_t> kind2 = {2};
  Reader k(kind2);
  auto e = read_entry(kBranch, Version::PreTesmara, k);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind, IoError::Kind::InvalidData);
}

TEST(NodeData, CombineAndHash) {
  NodeData a = leaf(1), b = leaf(2);
  // Unequal counts make the sum of 7 distinguishable from a copy of either side.
  a.tesmara_tx_count = 3;
  b.tesmara_tx_count = 4;
  b.end_tesmara_root.fill(0x77);
  const NodeData p = combine(a, b);
  EXPECT_EQ(p.tesmara_tx_count, 7u);
  EXPECT_EQ(p.end_tesmara_root, b.end_tesmara_root);
  EXPECT_EQ(p.start_tesmara_root, a.start_tesmara_root);
  EXPECT_EQ(p.start_height, 1u);
  EXPECT_EQ(p.end_height, 2u);
  EXPECT_EQ(p.end_time, b.end_time);
  EXPECT_EQ(p.subtree_total_work[0], 2);
  // The commitment and the node hash are BLAKE2b-256 under "DravoHistory" and the branch.
  std::uint8_t personal[16];
  std::memcpy(personal, "DravoHistory", 12);
  // Copies host byte order, which equals the low-byte-first order of history_hasher on a
  // little-endian machine.
  std::memcpy(personal + 12, &kBranch, 4);
  platform::Blake2b h(32, personal);
  const auto ab = node_data_bytes(a), bb = node_data_bytes(b);
  h.update(ab).update(bb);
  Bytes32 expected;
  h.finalize(expected.data());
  EXPECT_EQ(p.subtree_commitment, expected);
  platform::Blake2b h2(32, personal);
  h2.update(node_data_bytes(p));
  h2.finalize(expected.data());
  EXPECT_EQ(node_hash(p), expected);

  NodeData other = b;
  other.consensus_branch_id = 1;
  EXPECT_THROW((void)combine(a, other), platform::Panic);
  NodeData full = a;
  // Adding b's work of 1 to 32 bytes of FF carries through each byte and out of the last.
  full.subtree_total_work.fill(0xFF);
  EXPECT_THROW((void)combine(full, b), platform::Panic);
}

TEST(MmrTree, BuildAndAppend) {
  // One peak: it is the root.
  MmrTree one(1, {{0, entry(leaf(0))}});
  EXPECT_EQ(one.root(), EntryLink::stored(0));
  EXPECT_TRUE(one.generated().empty());
  EXPECT_EQ(one.root_hash(), node_hash(leaf(0)));
  // Two single leaves are equal in size, so their parent is stored at 2 and becomes the root
  // without a generated entry.
  auto a1 = one.append_leaf(leaf(1));
  ASSERT_TRUE(a1.ok());
  EXPECT_EQ(*a1, (std::vector{EntryLink::stored(1), EntryLink::stored(2)}));
  EXPECT_EQ(one.root(), EntryLink::stored(2));
  EXPECT_EQ(leaf_count(one.resolve_link(one.root()).value()->data), 2u);

  // Peaks of 4, 2 and 1 leaves: the root is ((4, 2), 1), generated and not writable.
  MmrTree three(11, {{6, MmrEntry{std::pair{EntryLink::stored(2), EntryLink::stored(5)}, range(0, 4)}},
                     {9, MmrEntry{std::pair{EntryLink::stored(7), EntryLink::stored(8)}, range(4, 2)}},
                     {10, entry(leaf(6))}});
  // Generated 0 joins the peaks of 4 and 2; generated 1 joins that with the leaf.
  EXPECT_EQ(three.root(), EntryLink::generated(1));
  EXPECT_EQ(three.generated()[1].children->first, EntryLink::generated(0));
  std::array<std::uint8_t, kMaxEntrySize> buf{};
  // Refused because its left child is generated.
  EXPECT_EQ(write_entry(*three.resolve_link(three.root()).value(), buf).error().kind, IoError::Kind::InvalidData);
  auto peaks = three.peaks();
  ASSERT_TRUE(peaks.ok());
  // Children 2, 5, 7 and 8 are not held, yet this works because complete peaks are not opened.
  EXPECT_EQ(*peaks, (std::vector{EntryLink::stored(6), EntryLink::stored(9), EntryLink::stored(10)}));
  // Appending stores the leaf and three parents; one peak of 8 leaves remains.
  auto a = three.append_leaf(leaf(7));
  ASSERT_TRUE(a.ok());
  // 11 is the leaf; 12 joins it with 10, 13 joins that with 9, and 14 joins that with 6, covering
  // 2, 4 and 8 leaves.
  EXPECT_EQ(*a, (std::vector{EntryLink::stored(11), EntryLink::stored(12), EntryLink::stored(13), EntryLink::stored(14)}));
  EXPECT_EQ(three.root(), EntryLink::stored(14));
  EXPECT_EQ(three.resolve_link(three.root()).value()->data, range(0, 8));
  EXPECT_EQ(three.stored_count(), 15u);

  // Peaks of 4 and 1: the root of two stored peaks is writable; appending leaves (4, 2) generated.
  MmrTree two(8, {{6, MmrEntry{std::pair{EntryLink::stored(2), EntryLink::stored(5)}, range(0, 4)}},
                  {7, entry(leaf(4))}});
  // The root itself is generated, but write_entry looks just at the kinds of its children.
  EXPECT_TRUE(write_entry(*two.resolve_link(two.root()).value(), buf).ok());
  auto b = two.append_leaf(leaf(5));
  ASSERT_TRUE(b.ok());
  // 8 is the leaf and 9 its parent with 7. Ranges of 4 and 2 differ in size, so no further stored
  // parent follows.
  EXPECT_EQ(*b, (std::vector{EntryLink::stored(8), EntryLink::stored(9)}));
  EXPECT_EQ(two.root().kind, EntryLink::Kind::Generated);
  const auto& root = *two.resolve_link(two.root()).value();
  EXPECT_EQ(root.children->first, EntryLink::stored(6));
  EXPECT_EQ(root.children->second, EntryLink::stored(9));
  EXPECT_EQ(leaf_count(root.data), 6u);

  // An incomplete stored entry whose children are not held cannot be searched for peaks.
  MmrTree missing(3, {{2, MmrEntry{std::pair{EntryLink::stored(0), EntryLink::stored(1)}, combine(range(0, 2), leaf(2))}}});
  // Three leaves are not a power of two, so entry 2 is opened and its left child, stored 0, is not
  // found.
  auto err = missing.append_leaf(leaf(3));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), (MmrError{MmrError::Kind::ExpectedInMemory, EntryLink::stored(0)}));
  MmrTree leafy(1, {{0, entry(combine(range(0, 2), leaf(2)))}});
  // This entry spans three leaves but has no children to descend into, hence ExpectedNode.
  auto err2 = leafy.append_leaf(leaf(3));
  ASSERT_FALSE(err2.ok());
  EXPECT_EQ(err2.error().kind, MmrError::Kind::ExpectedNode);
  EXPECT_THROW(MmrTree(0, {}), platform::Panic);
}

}  // namespace
}  // namespace dravo_history
