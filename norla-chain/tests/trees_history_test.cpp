/*
 * Tests the history tree, an append-only Merkle mountain range with one leaf per block that
 * restarts at network upgrades. Synthetic blocks and roots derived from the height are pushed in
 * height order, and the resulting sizes, peaks and root hashes are compared with independent
 * models: a simulated peak stack, a recursive root fold, and a tree rebuilt from the stored peaks.
 * Other tests cover the node and entry byte formats, trimming to chosen peaks, real blocks, and
 * the panics raised when heights arrive out of step. Sizes count all nodes, not leaves, so two
 * blocks make a tree of size 3.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/hex.hpp"

using namespace norla_chain;
using namespace norla_chain::history_tree;
using parameters::NetworkUpgrade;
namespace dh = norla_chain::primitives::dravo_history;

namespace {

// Builds a regtest network from (upgrade, height) pairs, so each test can place its era boundaries
// a few blocks apart.
parameters::Network regtest_with(const std::vector<std::pair<NetworkUpgrade, std::uint32_t>>& heights) {
  parameters::ConfiguredRegtestParameters cfg;
  parameters::ConfiguredActivationHeights h;
  for (auto [u, v] : heights) h.set(u, v);
  cfg.activation_heights = h;
  return parameters::new_regtest(cfg).value();
}

// Derives every field from the height, so a second call gives the same block. The small moduli (7,
// 3, 2 and 5) make work and counts vary from block to block: height 10 gives difficulty 0x1f07fffc
// and counts 1, 0 and 0.
HistoryBlock block_at(std::uint32_t height) {
  HistoryBlock b;
  b.height = block::Height(height);
  // The cast keeps the sum modulo 256. As 31 is odd, heights less than 256 apart get different
  // hashes; height 10 starts at 310 - 256 = 54.
  for (int i = 0; i < 32; ++i) b.hash.bytes[i] = static_cast<std::uint8_t>(height * 31 + i);
  b.time = 1'700'000'000 + height * 75;
  b.difficulty_bits = 0x1f07ffff - (height % 7);
  b.velmont_tx_count = height % 3;
  b.tesmara_tx_count = height % 2;
  b.harvenel_tx_count = height % 5;
  return b;
}
// Each pool's root marks a different byte position, so mixing up two pools would change the
// result. Only the low eight bits of the height are kept, enough to tell apart the heights used
// here, which stay below 256.
TreeRoots roots_at(std::uint32_t height) {
  TreeRoots r;
  r.velmont[0] = static_cast<std::uint8_t>(height);
  r.tesmara[1] = static_cast<std::uint8_t>(height);
  r.harvenel[2] = static_cast<std::uint8_t>(height);
  return r;
}

// The map iterates in key order, so the positions come out ascending and can be compared directly
// with `history_peak_positions`.
std::vector<std::uint32_t> keys(const std::map<std::uint32_t, dh::HistoryEntryBytes>& m) {
  std::vector<std::uint32_t> k;
  for (const auto& [i, _] : m) k.push_back(i);
  return k;
}

// The reference root of an era: perfect subtrees of the binary decomposition of the block count, each
// folded pairwise, then the peaks folded from the left.
dh::HistoryNode perfect_root(const std::vector<dh::HistoryNode>& leaves, std::size_t lo, std::size_t n,
                             dh::HistoryNodeVersion v) {
  // `n` must be a power of two, with `lo + n` within the leaves, so that halving ends at single
  // leaves. For `lo` 0 and `n` 4 it combines leaves 0 and 1, then 2 and 3, then the two results. A
  // count of zero would never reach this stop.
  if (n == 1) return leaves[lo];
  return dh::history_node_combine(perfect_root(leaves, lo, n / 2, v), perfect_root(leaves, lo + n / 2, n / 2, v), v);
}
dh::Bytes32 reference_root(const std::vector<dh::HistoryNode>& leaves, dh::HistoryNodeVersion v) {
  // Stays empty until the first peak is found. The leaf list must not be empty, because the final
  // hash dereferences this.
  std::optional<dh::HistoryNode> acc;
  std::size_t lo = 0;
  // Walks the set bits of the leaf count from high to low, the left-to-right order of the peaks.
  // With 11 leaves the subtrees have 8, 2 and 1 leaves, starting at 0, 8 and 10, and the fold is
  // ((8, 2), 1).
  for (int bit = 40; bit >= 0; --bit) {
    std::size_t sz = std::size_t{1} << bit;
    if (!(leaves.size() & sz)) continue;
    auto p = perfect_root(leaves, lo, sz, v);
    acc = acc ? dh::history_node_combine(*acc, p, v) : p;
    lo += sz;
  }
  return dh::history_node_hash(*acc, v);
}

}  // namespace

TEST(TreesHistory, PeakPositions) {
  // `size` is a node count. A perfect subtree of k leaves has 2k - 1 nodes and its peak is the
  // last of them, so 26 splits into 15 + 7 + 3 + 1 nodes, with peaks at 14, 21, 24 and 25.
  struct Case {
    std::uint32_t size;
    std::vector<std::uint32_t> peaks;
  } cases[] = {{1, {0}},       {3, {2}},           {4, {2, 3}},         {7, {6}},
               {8, {6, 7}},    {10, {6, 9}},       {11, {6, 9, 10}},    {26, {14, 21, 24, 25}},
               {57, {30, 45, 52, 55, 56}}};
  for (const auto& c : cases) {
    auto p = history_peak_positions(c.size);
    EXPECT_EQ(std::vector<std::uint32_t>(p.begin(), p.end()), c.peaks) << c.size;
  }
  // Against a simulated MMR: leaves appended one by one, merging equal-height peaks.
  std::vector<std::pair<std::uint32_t, int>> peaks;  // position, height
  // The next free position and also the node count, since nodes are numbered in the order they are
  // added.
  std::uint32_t size = 0;
  for (int leaf = 0; leaf < 3000; ++leaf) {
    peaks.push_back({size++, 0});
    // One leaf can set off several merges. The fourth leaf takes position 4, joins leaf 3 at
    // position 5, then joins that pair with the peak at 2 to form 6, leaving a single peak in a
    // tree of 7.
    while (peaks.size() >= 2 && peaks[peaks.size() - 1].second == peaks[peaks.size() - 2].second) {
      int h = peaks.back().second + 1;
      peaks.pop_back();
      peaks.pop_back();
      peaks.push_back({size++, h});
    }
    std::vector<std::uint32_t> want;
    for (auto [p, h] : peaks) want.push_back(p);
    // Queried only after the merges finish, so each size tested is that of a complete tree and not
    // one caught halfway through a merge.
    auto got = history_peak_positions(size);
    ASSERT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), want) << size;
  }
}

TEST(TreesHistory, NodeBytesAndReadErrors) {
  dh::HistoryNode n;
  n.consensus_branch_id = parameters::branch_id(NetworkUpgrade::Nu5).value();
  n.commitment.fill(0xab);
  // Equal heights keep the range at one block, while the huge values force the longest CompactSize
  // form of nine bytes. The counts below do the same, so the encoding reaches its greatest length.
  n.start_height = n.end_height = ~0ULL - 1;
  n.velmont_tx_count = n.tesmara_tx_count = n.harvenel_tx_count = ~0ULL;
  n.total_work = work::U256::from_u128(~static_cast<work::u128>(0));
  // Each version adds 73 bytes to the one before, the size of two 32-byte roots and a nine-byte
  // count.
  struct V {
    dh::HistoryNodeVersion v;
    std::size_t max;
  } versions[] = {{dh::HistoryNodeVersion::V1, 171}, {dh::HistoryNodeVersion::V2, 244}, {dh::HistoryNodeVersion::V3, 317}};
  for (auto [v, max] : versions) {
    auto bytes = dh::history_node_write(n, v);
    EXPECT_EQ(bytes.size(), max);
    // The branch id is handed to the reader separately. Writing the result again and comparing
    // bytes checks all the encoded fields at once.
    auto back = dh::history_node_read(bytes, n.consensus_branch_id, v);
    ASSERT_TRUE(static_cast<bool>(back));
    auto again = dh::history_node_write(back.value(), v);
    EXPECT_EQ(again, bytes);
    // Every truncation is an unexpected end of data.
    for (std::size_t cut : {std::size_t{0}, std::size_t{100}, max - 1}) {
      auto t = dh::history_node_read(std::span<const std::uint8_t>(bytes).first(cut), n.consensus_branch_id, v);
      ASSERT_FALSE(static_cast<bool>(t));
      EXPECT_EQ(t.error().kind, IoErrorKind::UnexpectedEof);
    }
  }
  // Small node: start_height sits at offset 144. FD 10 00 is non-canonical; FD FD 00 is 253.
  dh::HistoryNode s;
  s.start_height = 1;
  // Must stay at or above 253, the start height spliced in below, or the range check would reject
  // the node that is meant to parse.
  s.end_height = 300;
  auto bytes = dh::history_node_write(s, dh::HistoryNodeVersion::V1);
  ASSERT_EQ(bytes[144], 1);
  // Swaps the one-byte start height for a three-byte form and leaves the bytes on both sides as
  // they were. FD 10 00 encodes 16, which fits in a single byte, so the reader refuses it.
  std::vector<std::uint8_t> bad(bytes.begin(), bytes.begin() + 144);
  for (auto b : {0xfd, 0x10, 0x00}) bad.push_back(static_cast<std::uint8_t>(b));
  bad.insert(bad.end(), bytes.begin() + 145, bytes.end());
  auto r = dh::history_node_read(bad, {}, dh::HistoryNodeVersion::V1);
  ASSERT_FALSE(static_cast<bool>(r));
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "non-canonical CompactSize");
  // Changes the value to 253, the smallest that needs the three-byte form, so the same layout is
  // now canonical.
  bad[145] = 0xfd;
  auto ok = dh::history_node_read(bad, {}, dh::HistoryNodeVersion::V1);
  ASSERT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(ok.value().start_height, 253u);
  // end below start.
  s.start_height = 9;
  // The writer accepts a reversed range; it is the reader that checks it, so the bad bytes can be
  // made with the normal writer.
  s.end_height = 8;
  auto inv = dh::history_node_read(dh::history_node_write(s, dh::HistoryNodeVersion::V1), {}, dh::HistoryNodeVersion::V1);
  ASSERT_FALSE(static_cast<bool>(inv));
  EXPECT_EQ(inv.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(inv.error().message, "history node height range does not contain a representable number of blocks");
  s.start_height = 0;
  // Heights 0 to 2^64 - 1 would span 2^64 blocks, one more than a 64-bit count can hold.
  s.end_height = ~0ULL;
  EXPECT_FALSE(static_cast<bool>(
      dh::history_node_read(dh::history_node_write(s, dh::HistoryNodeVersion::V1), {}, dh::HistoryNodeVersion::V1)));
  // Entries: kind byte 2 is invalid data; a generated child cannot be written.
  dh::HistoryEntryBytes eb{};
  eb[0] = 2;
  auto e = dh::history_entry_read(eb, {}, dh::HistoryNodeVersion::V1);
  ASSERT_FALSE(static_cast<bool>(e));
  EXPECT_EQ(e.error().kind, IoErrorKind::InvalidData);
  // A stored link has a position that can be written, but a generated link refers to a join held
  // only in memory, so an entry with such a child has no byte form.
  dh::HistoryEntry gen{std::pair{dh::HistoryEntryLink::stored(1), dh::HistoryEntryLink::generated(0)}, dh::HistoryNode{}};
  EXPECT_FALSE(static_cast<bool>(dh::history_entry_write(gen, dh::HistoryNodeVersion::V1)));
  dh::HistoryEntry node{std::pair{dh::HistoryEntryLink::stored(0x01020304), dh::HistoryEntryLink::stored(7)}, dh::HistoryNode{}};
  auto w = dh::history_entry_write(node, dh::HistoryNodeVersion::V1).value();
  // The kind byte 00 marks a node with children, followed by the two child positions as
  // little-endian 32-bit numbers: 0x01020304 becomes 04 03 02 01 and 7 becomes 07 00 00 00.
  EXPECT_EQ(platform::hex_encode(std::span<const std::uint8_t>(w).first(9)), "000403020107000000");
  auto rn = dh::history_entry_read(w, {}, dh::HistoryNodeVersion::V1).value();
  EXPECT_EQ(rn.children->first, dh::HistoryEntryLink::stored(0x01020304));
  EXPECT_EQ(rn.children->second.debug_string(), "Stored(7)");
}

TEST(TreesHistory, PersonalisedHashAndCombine) {
  auto nu5 = parameters::branch_id(NetworkUpgrade::Nu5).value();
  auto p = dh::history_personalisation(nu5);
  // The personalisation is 16 bytes: twelve of text, then the branch id in little-endian order.
  EXPECT_EQ(std::string(p.begin(), p.begin() + 12), "DravoHistory");
  EXPECT_EQ(std::uint32_t{p[12]} | std::uint32_t{p[13]} << 8 | std::uint32_t{p[14]} << 16 | std::uint32_t{p[15]} << 24,
            nu5.value);
  dh::HistoryNode a;
  a.consensus_branch_id = nu5;
  dh::HistoryNode b = a;
  // The two nodes differ in branch id alone, so unequal hashes show that the id enters the hash
  // through the personalisation.
  b.consensus_branch_id = parameters::branch_id(NetworkUpgrade::Nu6).value();
  EXPECT_NE(dh::history_node_hash(a, dh::HistoryNodeVersion::V2), dh::history_node_hash(b, dh::HistoryNodeVersion::V2));
  // Seventeen bytes is one more than the personalisation built above, and the hash panics on it.
  EXPECT_THROW((void)dh::history_hash(std::vector<std::uint8_t>(17), {}), platform::Panic);
  // Combine: ranges from the left and right ends, sums of work and counts.
  a.start_height = 5;
  a.end_height = 6;
  a.total_work = 3;
  a.velmont_tx_count = 2;
  // The copy keeps the count of 2, which is why the parent's count is 4. Its work of 4 is added to
  // the left node's 3 to give 7.
  dh::HistoryNode c = a;
  c.start_height = c.end_height = 7;
  c.end_time = 99;
  c.total_work = 4;
  auto parent = dh::history_node_combine(a, c, dh::HistoryNodeVersion::V2);
  EXPECT_EQ(parent.start_height, 5u);
  EXPECT_EQ(parent.end_height, 7u);
  EXPECT_EQ(parent.end_time, 99u);
  EXPECT_EQ(parent.total_work, work::U256(7));
  EXPECT_EQ(parent.velmont_tx_count, 4u);
  // The parent's commitment is the hash of the left child's bytes followed by the right child's,
  // so swapping the order would give another value.
  auto both = dh::history_node_write(a, dh::HistoryNodeVersion::V2);
  auto cw = dh::history_node_write(c, dh::HistoryNodeVersion::V2);
  both.insert(both.end(), cw.begin(), cw.end());
  EXPECT_EQ(parent.commitment, dh::history_hash(dh::history_personalisation(nu5), both));
  // Three leaves (heights 5..7) are not a power of two: not a peak, the children are searched.
  dh::HistoryMmr m = dh::HistoryMmr::from_peaks(dh::HistoryNodeVersion::V2, parameters::Network::mainnet(),
                                                NetworkUpgrade::Nu5, 1, {{0, dh::HistoryEntry{std::nullopt, parent}}});
  // The entry covers three blocks but has no children to descend into, so the search ends in an
  // error naming the link.
  auto pk = m.peaks(dh::HistoryEntryLink::stored(0));
  ASSERT_FALSE(static_cast<bool>(pk));
  EXPECT_EQ(pk.error().debug_string(), "ExpectedNode(Some(Stored(0)))");
  // Position 3 was not given to `from_peaks`, so resolving it fails with a different error from
  // the one above.
  auto missing = m.resolve(dh::HistoryEntryLink::stored(3));
  ASSERT_FALSE(static_cast<bool>(missing));
  EXPECT_EQ(missing.error().debug_string(), "ExpectedInMemory(Stored(3))");
  // The outer error puts its own prefix before the text of the inner one.
  norla_chain::history_tree::HistoryTreeError te{norla_chain::history_tree::HistoryTreeError::Kind::InnerError, pk.error(), std::nullopt};
  EXPECT_EQ(te.to_string(), "dravo_history error: ExpectedNode(Some(Stored(0)))");
}

TEST(TreesHistory, EraSizesPeaksRootAndRebuild) {
  // Gives three eras to cross: heights 10 to 59, 60 to 69, and 70 onward.
  const auto net = regtest_with({{NetworkUpgrade::Lunderset, 10}, {NetworkUpgrade::Worsel, 60}, {NetworkUpgrade::Nu5, 70}});
  HistoryTree t;
  // Before the first activation a push succeeds but leaves the tree empty, so there is no root.
  for (std::uint32_t h = 1; h < 10; ++h) {
    ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(h), roots_at(h))));
    EXPECT_FALSE(t.root());
  }
  std::vector<dh::HistoryNode> leaves;
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> shape = {
      {1, {0}}, {3, {2}}, {4, {2, 3}}, {7, {6}}};
  std::optional<HistoryTree> copied;  // taken at height 30, then grown beside the source
  for (std::uint32_t h = 10; h < 60; ++h) {
    ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(h), roots_at(h))));
    // Pushes to the copy only from height 31 on, because the copy is taken further down, after the
    // source already holds block 30. Taking it earlier in the loop body would append block 30
    // twice.
    if (copied) {
      ASSERT_TRUE(static_cast<bool>(copied->push(net, block_at(h), roots_at(h))));
      EXPECT_EQ(*copied->root(), *t.root()) << h;
      EXPECT_EQ(copied->value()->peaks(), t.value()->peaks()) << h;
      // Replaces the copy with a copy of itself on each round, so state lost in copying would show
      // up at a later height.
      copied = HistoryTree(*copied);  // a copy of a copy grows the same
    }
    if (h == 30) copied = t;
    const auto& tr = *t.value();
    // Collects the leaves outside the tree, so the reference root is worked out without the tree's
    // own nodes.
    leaves.push_back(history_node_from_block(block_at(h), net, roots_at(h), dh::HistoryNodeVersion::V1));
    // The table covers the first four blocks, at heights 10 to 13, as index 0 belongs to height
    // 10.
    if (h - 10 < shape.size()) {
      EXPECT_EQ(tr.size(), shape[h - 10].first) << h;
      EXPECT_EQ(keys(tr.peaks()), shape[h - 10].second) << h;
    }
    EXPECT_EQ(tr.current_height().value, h);
    EXPECT_EQ(tr.network_upgrade(), NetworkUpgrade::Lunderset);
    EXPECT_EQ(*t.root(), reference_root(leaves, dh::HistoryNodeVersion::V1)) << h;
    auto peaks = history_peak_positions(tr.size());
    EXPECT_EQ(keys(tr.peaks()), std::vector<std::uint32_t>(peaks.begin(), peaks.end()));
    // The stored parts rebuild the same tree.
    auto rebuilt = NonEmptyHistoryTree::rebuild(net, tr.size(), tr.peaks(), tr.current_height());
    ASSERT_TRUE(static_cast<bool>(rebuilt));
    EXPECT_EQ(rebuilt.value().root(), *t.root());
  }
  EXPECT_EQ(dh::history_node_hash(leaves[0], dh::HistoryNodeVersion::V1), reference_root({leaves[0]}, dh::HistoryNodeVersion::V1));

  // A copy is independent of its source.
  HistoryTree copy = t;
  // Saved before the copy grows. The copy then crosses into the next era at height 60, while the
  // source must keep this root and height 59.
  auto before = *t.root();
  ASSERT_TRUE(static_cast<bool>(copy.push(net, block_at(60), roots_at(60))));
  EXPECT_EQ(*t.root(), before);
  EXPECT_EQ(t.value()->current_height().value, 59u);

  // Lunderset to Worsel restarts although both use V1; Nu5 restarts with V2 nodes.
  ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(60), roots_at(60))));
  EXPECT_EQ(t.value()->network_upgrade(), NetworkUpgrade::Worsel);
  // Size 1 shows that the 50 leaves of the previous era were dropped and that block 60 is the only
  // leaf.
  EXPECT_EQ(t.value()->size(), 1u);
  // Heights 61 to 69 fill the Worsel era, so that block 70 is the next height expected when Nu5
  // begins.
  for (std::uint32_t h = 61; h < 70; ++h) ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(h), roots_at(h))));
  ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(70), roots_at(70))));
  EXPECT_EQ(t.value()->network_upgrade(), NetworkUpgrade::Nu5);
  EXPECT_EQ(t.value()->size(), 1u);
  EXPECT_EQ(t.value()->inner().version(), dh::HistoryNodeVersion::V2);
  auto v2leaf = history_node_from_block(block_at(70), net, roots_at(70), dh::HistoryNodeVersion::V2);
  EXPECT_EQ(v2leaf.start_tesmara_root, roots_at(70).tesmara);
  EXPECT_EQ(*t.root(), dh::history_node_hash(v2leaf, dh::HistoryNodeVersion::V2));

  // Out-of-order heights are a broken invariant.
  EXPECT_THROW((void)t.push(net, block_at(75), roots_at(75)), platform::Panic);
  // A damaged stored peak is reported, not built.
  auto peaks = copy.value()->peaks();
  // The first byte of an entry is its kind, and 7 is not a kind the reader accepts. The copy holds
  // a single leaf after its restart, so its only peak is the one damaged.
  peaks.at(keys(peaks).at(0)).at(0) = 7;
  auto bad = NonEmptyHistoryTree::rebuild(net, copy.value()->size(), peaks, copy.value()->current_height());
  ASSERT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
}

// Each append leaves the very tree its stored peaks rebuild (entry for entry, the root's joins too), in every
// node version and across an upgrade's restart.
TEST(TreesHistory, AppendingLeavesTheTreeItsPeaksRebuild) {
  // The last era runs from 150 to 229, so 80 leaves are appended there, and the shorter eras
  // before it cover the two older node versions.
  const auto net = regtest_with(
      {{NetworkUpgrade::Lunderset, 1}, {NetworkUpgrade::Worsel, 40}, {NetworkUpgrade::Nu5, 80}, {NetworkUpgrade::Nu6_3, 150}});
  // Compares the child links as well as the node, since two entries could hold equal nodes and
  // still be joined from different places.
  const auto same_entry = [](const dh::HistoryEntry& a, const dh::HistoryEntry& b) {
    return a.children == b.children && a.node == b.node;
  };
  HistoryTree t;
  for (std::uint32_t h = 1; h < 230; ++h) {
    ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(h), roots_at(h))));
    const auto& tr = *t.value();
    auto rebuilt = NonEmptyHistoryTree::rebuild(net, tr.size(), tr.peaks(), tr.current_height());
    ASSERT_TRUE(static_cast<bool>(rebuilt)) << h;
    const auto& want = rebuilt.value().inner();
    const auto& got = tr.inner();
    EXPECT_EQ(got.version(), want.version()) << h;
    EXPECT_EQ(got.stored_count(), want.stored_count()) << h;
    EXPECT_EQ(got.root_link(), want.root_link()) << h;
    // Equal sizes, together with each expected position being present below, mean that the two
    // maps hold exactly the same positions. A node kept after it stopped being needed would fail
    // here.
    ASSERT_EQ(got.stored().size(), want.stored().size()) << h;
    for (const auto& [i, e] : want.stored()) {
      ASSERT_TRUE(got.stored().contains(i)) << h << " " << i;
      EXPECT_TRUE(same_entry(got.stored().at(i), e)) << h << " " << i;
    }
    // Generated joins are compared by index, so they must have been made in the same order. The
    // size is asserted first because the loop indexes both lists.
    ASSERT_EQ(got.generated().size(), want.generated().size()) << h;
    for (std::size_t k = 0; k < want.generated().size(); ++k)
      EXPECT_TRUE(same_entry(got.generated()[k], want.generated()[k])) << h << " " << k;
    EXPECT_EQ(rebuilt.value().root(), tr.root()) << h;
  }
  EXPECT_EQ(t.value()->inner().version(), dh::HistoryNodeVersion::V3);
}

// A tree cut down to peaks that are not its root's fold (a root of other joins) joins them again.
TEST(TreesHistory, CuttingDownToOtherPeaksJoinsThemAgain) {
  const auto net = regtest_with({{NetworkUpgrade::Lunderset, 1}});
  HistoryTree t;
  for (std::uint32_t h = 1; h <= 11; ++h) ASSERT_TRUE(static_cast<bool>(t.push(net, block_at(h), roots_at(h))));
  const auto& tr = *t.value();
  // 11 leaves: peaks 14, 17 and 18 (sizes 8, 2 and 1); the first two alone are not the root's fold.
  ASSERT_EQ(keys(tr.peaks()), (std::vector<std::uint32_t>{14, 17, 18}));
  // Leaves out the peak at 18, so the chosen peaks cover 10 of the 11 leaves. The size passed
  // along stays that of the full tree on both sides, which keeps the comparison like for like.
  std::map<std::uint32_t, dh::HistoryEntryBytes> two{{14, tr.peaks().at(14)}, {17, tr.peaks().at(17)}};
  auto want = dh::HistoryMmr::from_stored(net, tr.network_upgrade(), tr.size(), two);
  ASSERT_TRUE(static_cast<bool>(want));
  const auto got = tr.inner().on_peaks({14, 17}, tr.size());
  EXPECT_EQ(got.root_hash(), want.value().root_hash());
  EXPECT_EQ(got.root_link(), want.value().root_link());
  // Two peaks need one join, and the full tree's second join, with the peak at 18, must not
  // remain.
  EXPECT_EQ(got.generated().size(), 1u);
  // An empty list gives no root to build, and position 16 in the next check is a leaf beneath 17,
  // not a peak.
  EXPECT_THROW((void)tr.inner().on_peaks({}, tr.size()), platform::Panic);
  EXPECT_THROW((void)tr.inner().on_peaks({14, 16}, tr.size()), platform::Panic);
}

// The start and append steps by their own names, over real blocks, agree with pushing the same blocks.
TEST(TreesHistory, StartingAndAppendingByNameMatchPushing) {
  const auto net = regtest_with({{NetworkUpgrade::Lunderset, 1}, {NetworkUpgrade::Worsel, 3}});
  // The headers have the same contents, so the blocks differ only in the height pushed by their
  // coinbase, which is where the tree reads it.
  auto block_of = [](std::uint32_t h) {
    block::Block b;
    b.header = chain_test::test_header();
    b.transactions.push_back(chain_test::share(chain_test::coinbase_data(h)));
    return b;
  };
  const block::Block b1 = block_of(1), b2 = block_of(2), b3 = block_of(3);
  HistoryTree pushed;
  // Both routes are given the roots of height 1 for each block. That is enough here, because the
  // two trees are only compared with each other.
  for (const auto* b : {&b1, &b2}) ASSERT_TRUE(static_cast<bool>(history_tree_push(pushed, net, *b, roots_at(1))));

  auto started = history_tree_from_block(net, b1, roots_at(1));
  ASSERT_TRUE(static_cast<bool>(started));
  NonEmptyHistoryTree tree = std::move(started).value();
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.current_height().value, 1u);
  ASSERT_TRUE(static_cast<bool>(history_tree_append(tree, b2, roots_at(1))));
  // Two leaves at 0 and 1 plus their parent at 2 make three nodes, and the parent is the only peak
  // left.
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_EQ(keys(tree.peaks()), std::vector<std::uint32_t>{2});
  EXPECT_EQ(tree.root(), *history_tree_root(pushed));
  // The first Worsel block starts a tree of its own.
  ASSERT_TRUE(static_cast<bool>(history_tree_append(tree, b3, roots_at(1))));
  EXPECT_EQ(tree.network_upgrade(), NetworkUpgrade::Worsel);
  EXPECT_EQ(tree.size(), 1u);
  // A height other than the next one is a broken invariant.
  EXPECT_THROW((void)history_tree_append(tree, b2, roots_at(1)), platform::Panic);
}

TEST(TreesHistory, UpgradesAtOneHeightAndRealBlocks) {
  std::vector<std::pair<NetworkUpgrade, std::uint32_t>> all;
  // With all upgrades active from height 1, the tree must take the last one in the list, and with
  // it the V3 node format.
  for (auto u : {NetworkUpgrade::Lunderset, NetworkUpgrade::Worsel, NetworkUpgrade::Nu5, NetworkUpgrade::Nu6,
                 NetworkUpgrade::Nu6_1, NetworkUpgrade::Nu6_2, NetworkUpgrade::Nu6_3, NetworkUpgrade::Nu7})
    all.push_back({u, 1});
  const auto net = regtest_with(all);
  HistoryTree t;
  block::Block b0;
  b0.header = chain_test::test_header();
  b0.transactions.push_back(chain_test::share(chain_test::coinbase_data(1)));
  ASSERT_TRUE(static_cast<bool>(t.push(net, b0, roots_at(1))));
  EXPECT_EQ(t.value()->network_upgrade(), NetworkUpgrade::Nu7);
  EXPECT_EQ(t.value()->inner().version(), dh::HistoryNodeVersion::V3);
  auto hb = HistoryBlock::from_block(b0);
  EXPECT_EQ(hb.hash, b0.hash());
  EXPECT_EQ(hb.difficulty_bits, 0x1f07ffffu);
  EXPECT_EQ(hb.time, 1'700'000'000u);
  auto leaf = history_node_from_block(hb, net, roots_at(1), dh::HistoryNodeVersion::V3);
  // A leaf's commitment is the block hash itself, unlike a parent's, which is a hash over its
  // children's bytes.
  EXPECT_EQ(leaf.commitment, b0.hash().bytes);
  EXPECT_EQ(leaf.start_harvenel_root, roots_at(1).harvenel);
  EXPECT_EQ(*t.root(), dh::history_node_hash(leaf, dh::HistoryNodeVersion::V3));
  // A block without a coinbase height cannot be summarised.
  block::Block empty;
  // With no transactions there is no coinbase to read a height from.
  empty.header = chain_test::test_header();
  try {
    (void)HistoryBlock::from_block(empty);
    // Reached only when no panic was thrown, so a missing check fails the test instead of passing
    // unnoticed.
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_NE(std::string(e.what()).find("block must have coinbase height during contextual verification"),
              std::string::npos);
  }
  // Pushing one stops at the height the tree needs, before the block is summarised.
  try {
    (void)t.push(net, empty, roots_at(2));
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_NE(std::string(e.what()).find("must have height"), std::string::npos);
  }
}

// Pushing out of step with the Lunderset activation ends the task with the invariant's own text.
TEST(TreesHistory, PushOutOfStepWithLundersetStopsWithItsText) {
  const auto net = regtest_with({{NetworkUpgrade::Lunderset, 10}});
  // Returns the panic's text for an exact comparison. When nothing is thrown it returns "no
  // panic", so the failure output says so.
  auto message_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const platform::Panic& e) {
      return e.message();
    }
    return "no panic";
  };
  // An empty tree is correct only below height 10. Block 11 comes after the activation block that
  // should have started the tree, so the push stops.
  HistoryTree empty;
  EXPECT_EQ(message_of([&] { (void)empty.push(net, block_at(11), roots_at(11)); }),
            "history tree must exist Lunderset-onward");
  HistoryTree started;
  ASSERT_TRUE(static_cast<bool>(started.push(net, block_at(10), roots_at(10))));
  // Height 9 lies before activation, where no tree may exist, and this is reported in preference
  // to the gap in heights.
  EXPECT_EQ(message_of([&] { (void)started.push(net, block_at(9), roots_at(9)); }),
            "history tree must not exist pre-Lunderset");
  block::Block below;
  below.header = chain_test::test_header();
  // Repeats the check with a real block, whose height comes from its coinbase. It reuses
  // `started`, so the earlier failed push must have left that tree in place.
  below.transactions.push_back(chain_test::share(chain_test::coinbase_data(3)));
  EXPECT_EQ(message_of([&] { (void)started.push(net, below, roots_at(3)); }),
            "history tree must not exist pre-Lunderset");
}
