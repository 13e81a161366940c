/*
 * Exercises how block rows are stored, read back and turned into tree sizes, subtree ranges and
 * spendability answers, using fresh ScanDb databases. Rows go in through upsert_block, or through
 * raw SQL where a malformed value is needed, and the results of the read functions are compared
 * with literal values. Scan queue rows are a start, an exclusive end and a numeric priority, where
 * 10 means scanned; several answers depend on the queue as well as on the stored blocks.
 */
#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"

namespace dravo_client_sqlite::wallet {
namespace blocks_test {

using testing::ScanDb;
using dravo_protocol::WalletNetwork;
using K = WalletStoreError::Kind;

BlockHash hash_of(std::uint8_t b) {
  BlockHash h;
  h.fill(b);
  return h;
}

// Equal hash_byte values give equal hashes, and that decides between a refresh and a conflict at
// one height. The time follows from the height, 1010 for block 10, and both Velmont numbers stay 0
// unless a test needs them.
BlockRow row(std::uint32_t height, std::uint8_t hash_byte, std::uint32_t vsize = 0, std::uint32_t vcount = 0) {
  BlockRow b;
  b.height = height;
  b.hash = hash_of(hash_byte);
  b.block_time = 1000 + height;
  b.velmont_commitment_tree_size = vsize;
  b.velmont_output_count = vcount;
  return b;
}

TEST(Blocks, UpsertRefreshesConflictsAndLinksTransactions) {
  ScanDb db;
  // The transaction is stored before any block at height 10, so its block column is checked for a
  // row that was already there when the block arrived.
  const auto tx = db.add_tx(1, 10);
  ASSERT_TRUE(upsert_block(db.conn(), row(10, 7, 5, 1)));
  // Same height and same hash: size 5 and count 1 become 6 and 2, and there is still a single row.
  ASSERT_TRUE(upsert_block(db.conn(), row(10, 7, 6, 2)));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT height, velmont_commitment_tree_size, velmont_output_count, "
                                          "velmont_tree FROM blocks"),
            (std::vector<std::string>{"10|6|2|x'00'"}));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT block FROM transactions WHERE id_tx = " + std::to_string(tx)),
            (std::vector<std::string>{"10"}));
  // Another hash at height 10 is refused with an error that carries the height, and the stored
  // size stays 6 instead of becoming 9.
  auto r = upsert_block(db.conn(), row(10, 8, 9, 9));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WalletStoreError::block_conflict(10));
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT velmont_commitment_tree_size FROM blocks"),
            (std::vector<std::string>{"6"}));
  // A two-byte hash in the table must be reported as corruption, not as a conflict; the row passed
  // in next is well formed.
  db.exec("UPDATE blocks SET hash = x'0102' WHERE height = 10");
  auto bad = upsert_block(db.conn(), row(10, 7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Data DB is corrupted: Invalid block hash at height 10");
}

TEST(Blocks, MetadataDecodingTable) {
  WalletNetwork::RegtestHeights heights;
  // Nu5 at 100 gates the Tesmara size: cases at height 150 read the column, the one at 50 reports
  // 0. With Nu6_3 unset, the Harvenel size is 0 in each successful case although 9 is stored.
  heights.fill(1u);
  heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu5)] = 100u;
  heights[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Nu6_3)] = std::nullopt;
  const WalletNetwork net = WalletNetwork::regtest(heights);
  // 64 hex digits make a 32-byte blob; the short-hash case uses 62 digits and so 31 bytes.
  const std::string hash32(64, '1');
  struct Case {
    const char* name;
    std::string values;  // height, hash, velmont size, velmont tree, tesmara size, harvenel size
    std::string want;    // "v|t|h" sizes, or the error text
  };
  // Without a stored size, the legacy tree is decoded and its leaves are counted. Its bytes are a
  // tag and optional left leaf, the same for the right leaf, then a parent count and the tagged
  // parents. In the two-leaf case the leaves count 1 each and the first parent covers 2 more, so
  // the size is 4.
  const std::vector<Case> cases = {
      {"sizes stored", "150, x'" + hash32 + "', 5, x'00', 7, 9", "5|7|0"},
      {"placeholder tree without a size", "150, x'" + hash32 + "', NULL, x'00', 7, 9",
       "Data DB is corrupted: One of either the Velmont tree size or the legacy Velmont commitment tree must be "
       "present."},
      {"empty legacy tree", "150, x'" + hash32 + "', NULL, x'000000', 7, 9", "0|7|0"},
      {"legacy tree with two leaves and a parent",
       "150, x'" + hash32 + "', NULL, x'01" + std::string(64, '0') + "01" + std::string(64, '0') + "0101" +
           std::string(64, '0') + "', 7, 9",
       "4|7|0"},
      {"legacy tree cut short", "150, x'" + hash32 + "', NULL, x'0101', 7, 9", "failed to fill whole buffer"},
      // The legacy tree is read with every canonical-form check of its encoding.
      {"legacy leaf out of the field", "150, x'" + hash32 + "', NULL, x'01" + std::string(64, 'f') + "0000', 7, 9",
       "Non-canonical encoding of Ternak base field value."},
      {"legacy option tag", "150, x'" + hash32 + "', NULL, x'020000', 7, 9", "non-canonical Option<T>"},
      {"legacy parent count", "150, x'" + hash32 + "', NULL, x'0000fd0100', 7, 9", "non-canonical CompactSize"},
      {"legacy tree deeper than 32", "150, x'" + hash32 + "', NULL, x'000020" + std::string(64, '0') + "', 7, 9",
       "parents vector exceeded tree depth"},
      {"legacy right leaf alone", "150, x'" + hash32 + "', NULL, x'0001" + std::string(64, '0') + "00', 7, 9",
       "Data DB is corrupted: legacy Velmont commitment tree at height 150 has a right leaf but no left leaf"},
      {"Tesmara below its activation", "50, x'" + hash32 + "', 5, x'00', 7, 9", "5|0|0"},
      {"Tesmara NULL above its activation", "150, x'" + hash32 + "', 5, x'00', NULL, 9", "5|NULL|0"},
      {"short hash", "150, x'" + std::string(62, '1') + "', 5, x'00', 7, 9", "Invalid block hash length: 31"},
  };
  for (const auto& c : cases) {
    ScanDb db(net);
    db.exec("INSERT INTO blocks (height, hash, velmont_commitment_tree_size, velmont_tree, "
            "tesmara_commitment_tree_size, harvenel_commitment_tree_size, time) VALUES (" +
            c.values + ", 0)");
    // The height is read off the start of the values text, so a case at a height other than 50 or
    // 150 needs a change here too.
    const std::uint32_t h = c.values.rfind("50,", 0) == 0 ? 50 : 150;
    auto m = block_metadata(db.conn(), net, h);
    auto show = [](std::optional<std::uint32_t> v) { return v ? std::to_string(*v) : std::string("NULL"); };
    const std::string got = m ? show((*m)->velmont_tree_size) + "|" + show((*m)->tesmara_tree_size) + "|" +
                                    show((*m)->harvenel_tree_size)
                              : m.error().text();
    EXPECT_EQ(got, c.want) << c.name;
    // The table holds one row, so the latest-block read decodes the same values and must succeed
    // or fail together with the read by height.
    auto latest = latest_block_metadata(db.conn(), net);
    EXPECT_EQ(latest.ok(), m.ok()) << c.name;
  }
}

TEST(Blocks, EmptyTableLatestFullyScannedAndHashes) {
  ScanDb db;
  EXPECT_EQ(latest_block_metadata(db.conn(), db.network()).value(), std::nullopt);
  EXPECT_EQ(block_metadata(db.conn(), db.network(), 5).value(), std::nullopt);
  EXPECT_EQ(block_fully_scanned(db.conn(), db.network()).value(), std::nullopt);
  // Written out of height order, so the latest block has to be found by height: 9, although 7 was
  // written last.
  for (std::uint32_t h : {5u, 9u, 7u}) ASSERT_TRUE(upsert_block(db.conn(), row(h, static_cast<std::uint8_t>(h), h)));
  EXPECT_EQ(latest_block_metadata(db.conn(), db.network()).value()->height, 9u);
  EXPECT_EQ(block_hash_at_height(db.conn(), 7).value(), hash_of(7));
  EXPECT_EQ(block_hash_at_height(db.conn(), 8).value(), std::nullopt);
  db.add_account(1);
  // Scanned ranges end just before 8, so the fully scanned block is 7 even though block 9 is
  // stored.
  db.set_queue({{1, 8, 10}, {8, 20, 50}});
  auto full = block_fully_scanned(db.conn(), db.network()).value();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->height, 7u);
  EXPECT_EQ(full->velmont_tree_size, 7u);
  // A height without a block gives an empty value, as 8 did above, but a stored hash of the wrong
  // length is an error.
  db.exec("UPDATE blocks SET hash = x'01' WHERE height = 7");
  EXPECT_EQ(block_hash_at_height(db.conn(), 7).error().kind(), K::CorruptedData);
}

TEST(Blocks, SubtreeBlockRange) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // height, Velmont tree size
    std::uint64_t index;
    SubtreeBlockRange want;
  };
  // Subtree 0 covers tree sizes 1 to 65536. When filled, it starts at the first block whose size
  // exceeds 0, here 11, and ends one past the block that reaches 65536, so 12 gives 13. While it
  // is unfilled, the expected end is two past the highest stored block: 12 gives 14, and 13 gives
  // 15 for subtree 1, which starts above size 65536.
  const std::vector<Case> cases = {
      {"no block of the subtree", {{10, 0}}, 0, {false, 0, std::nullopt}},
      {"filled exactly", {{10, 0}, {11, 100}, {12, 65536}, {13, 65600}}, 0, {true, 11, 13}},
      {"not yet filled", {{10, 0}, {11, 100}, {12, 60000}}, 0, {true, 11, 14}},
      {"second subtree", {{11, 100}, {12, 65536}, {13, 65600}}, 1, {true, 13, 15}},
  };
  for (const auto& c : cases) {
    ScanDb db;
    for (auto [h, s] : c.blocks) ASSERT_TRUE(upsert_block(db.conn(), row(h, static_cast<std::uint8_t>(h), s)));
    EXPECT_EQ(subtree_block_range(db.conn(), ShieldedPool::Velmont, c.index, 16).value(), c.want) << c.name;
  }
  ScanDb db;
  // Index 2^60 times 2^16 leaves per subtree does not fit in 64 bits, so an error is expected
  // rather than a range built from a wrapped position.
  EXPECT_EQ(subtree_block_range(db.conn(), ShieldedPool::Tesmara, std::uint64_t{1} << 60, 16).error().kind(),
            K::DbError);
}

TEST(Blocks, IsAnySpendable) {
  ScanDb db;
  db.add_account(1);
  // With no shard recorded and an empty queue, nothing holds the anchor back.
  EXPECT_TRUE(is_any_spendable(db.conn(), 500, ShieldedPool::Velmont).value());
  // Shard 0 spans heights 1..1000 (its end known); an unscanned range inside it blocks anchors in it.
  db.add_shard(ShieldedPool::Velmont, 0, 1000);
  db.set_queue({{1, 400, 10}, {400, 600, 20}, {600, 2000, 10}});
  EXPECT_FALSE(is_any_spendable(db.conn(), 500, ShieldedPool::Velmont).value());
  EXPECT_TRUE(is_any_spendable(db.conn(), 300, ShieldedPool::Velmont).value());  // range starts above the anchor
  // Tesmara has no shard here, so the unscanned range 400 to 600 does not count against it.
  EXPECT_TRUE(is_any_spendable(db.conn(), 500, ShieldedPool::Tesmara).value());
}

TEST(Blocks, ScannedTreeSizeEstimateAndRangeSum) {
  ScanDb db;
  // MAX returns a row even when no block matches, with NULL in it, and the estimate then falls
  // back to interpolation.
  auto st = db.conn().prepare(
      "SELECT MAX(velmont_commitment_tree_size) FROM blocks WHERE height = :start_height AND :scanned_priority = 10");
  ASSERT_TRUE(st);
  const TreeSizeReference ref{20, 200, 100, 10, 10};
  struct Case {
    std::uint32_t a;
    std::optional<std::uint64_t> want;
  };
  // Between 100 at height 10 and 200 at height 20 the size is interpolated: height 15 gives 100 +
  // 100 * 5 / 10 = 150. Heights outside that span take the nearer end, so 25 gives 200 and 5 gives
  // 100.
  for (const Case& c : {Case{20, 200}, Case{15, 150}, Case{25, 200}, Case{5, 100}})
    EXPECT_EQ(scanned_tree_size_estimate(*st, ref, c.a).value(), c.want) << c.a;
  // A missing size at either end gives no estimate, rather than one computed from 0.
  EXPECT_EQ(scanned_tree_size_estimate(*st, TreeSizeReference{20, std::nullopt, 100, 10, 10}, 20).value(),
            std::nullopt);
  EXPECT_EQ(scanned_tree_size_estimate(*st, TreeSizeReference{20, 200, std::nullopt, 10, 10}, 15).value(),
            std::nullopt);
  // A stored block at the requested height wins over the interpolated 150.
  ASSERT_TRUE(upsert_block(db.conn(), row(15, 1, 170)));
  EXPECT_EQ(scanned_tree_size_estimate(*st, ref, 15).value(), 170u);

  auto sum = db.conn().prepare(
      "SELECT SUM(velmont_output_count) FROM blocks WHERE :start_height <= height AND height < :end_height "
      "AND :scanned_priority = 10");
  ASSERT_TRUE(sum);
  ASSERT_TRUE(upsert_block(db.conn(), row(12, 2, 0, 4)));
  ASSERT_TRUE(upsert_block(db.conn(), row(16, 3, 0, 6)));
  // The sum runs from height 10 up to but excluding the given height: block 12 adds 4, block 15
  // adds 0 and block 16 is left out. An end of 11 matches no block, so SUM is NULL and the result
  // is empty, not 0.
  EXPECT_EQ(range_output_sum(*sum, ref, 16).value(), 4u);
  EXPECT_EQ(range_output_sum(*sum, ref, 11).value(), std::nullopt);
}

}  // namespace blocks_test
}  // namespace dravo_client_sqlite::wallet
