// Heights read from the shard and checkpoint tables.
#include "dravo_client_sqlite/wallet/commitment_tree/shard_heights.hpp"

#include <gtest/gtest.h>

#include "shard_fixture.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree::test {
namespace shard_heights_test {

// The blob x'0100' is version 1 followed by the Nil tag, the smallest shard that decodes. An
// absent end is stored as NULL. The function returns void because ASSERT_TRUE needs that, and a
// failure leaves this helper without stopping the calling test.
void shard_row(sql::Connection& c, std::string_view prefix, std::uint64_t index, std::optional<std::uint32_t> end) {
  auto r = c.execute("INSERT INTO " + std::string(prefix) +
                         "_tree_shards (shard_index, subtree_end_height, shard_data) VALUES (:i, :h, x'0100')",
                     {{":i", index}, {":h", end}});
  ASSERT_TRUE(r.ok()) << r.error().text();
}

TEST(ShardHeights, MaxShardEndHeight) {
  ScratchDb db;
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Tesmara).value(), std::nullopt);
  shard_row(db.conn(), "tesmara", 0, std::nullopt);
  // A shard without an end height adds nothing, so the result is the same as for an empty table.
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Tesmara).value(), std::nullopt);
  shard_row(db.conn(), "tesmara", 1, 700);
  shard_row(db.conn(), "tesmara", 2, 650);
  shard_row(db.conn(), "harvenel", 0, 900);
  // The maximum is taken over heights and not from the last shard: index 1 ends at 700, index 2 at
  // 650. The 900 in the other pool's table must not show up here.
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Tesmara).value(), std::optional<std::uint32_t>(700));
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Harvenel).value(), std::optional<std::uint32_t>(900));
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Velmont).value(), std::nullopt);
  // A value that is no height is a database error, not a height.
  shard_row(db.conn(), "velmont", 0, std::nullopt);
  ASSERT_TRUE(db.conn().execute("UPDATE velmont_tree_shards SET subtree_end_height = -1").ok());
  EXPECT_EQ(max_shard_end_height(db.conn(), ShieldedPool::Velmont).error().kind(), WalletStoreError::Kind::DbError);
}

TEST(ShardHeights, WidenRangeToSubtrees) {
  ScratchDb db;
  shard_row(db.conn(), "velmont", 4, 1000);
  shard_row(db.conn(), "velmont", 8, std::nullopt);
  shard_row(db.conn(), "velmont", 9, 2000);
  shard_row(db.conn(), "velmont", 10, 4294967295u);
  using O = std::optional<std::uint32_t>;
  struct Case {
    const char* name;
    BlockRange scanned;
    std::set<std::uint64_t> shards;
    O fallback, birthday;
    std::optional<BlockRange> want;
  };
  // The start drops to the end of the shard before the lowest one, and the end rises to one past
  // the highest shard's end. For {5, 9}, shard 4 ends at 1000 and shard 9 at 2000, giving 1000 to
  // 2001. Shard 0 has no predecessor and takes the fallback. A birthday of 1100 lifts 1000 to
  // 1100, but 1250 cannot lift the start above the scanned 1200. An end of 4294967295 stays as it
  // is, since adding one would wrap.
  const Case cases[] = {
      {"empty set", {1200, 1300}, {}, O(5), O(), std::nullopt},
      {"shard 0 without a fallback", {500000, 500100}, {0}, O(), O(), BlockRange{500000, 500100}},
      {"shard 0 with a fallback", {500000, 500100}, {0}, O(419200), O(), BlockRange{419200, 500100}},
      {"previous shard's end", {1200, 1300}, {5}, O(), O(), BlockRange{1000, 1300}},
      {"raised to the birthday", {1200, 1300}, {5}, O(), O(1100), BlockRange{1100, 1300}},
      {"birthday above the range start", {1200, 1300}, {5}, O(), O(1250), BlockRange{1200, 1300}},
      {"previous shard has no row", {1200, 1300}, {4}, O(), O(), BlockRange{1200, 1300}},
      {"previous shard's end unknown", {1200, 1300}, {9}, O(), O(), BlockRange{1200, 2001}},
      {"end of the highest shard", {1200, 1300}, {5, 9}, O(), O(), BlockRange{1000, 2001}},
      {"highest shard without a row", {1200, 1300}, {5, 11}, O(), O(), BlockRange{1000, 1300}},
      {"end height at the top", {1200, 1300}, {5, 10}, O(), O(), BlockRange{1000, 4294967295u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = widen_range_to_subtrees(db.conn(), c.scanned, c.shards, ShieldedPool::Velmont, c.fallback, c.birthday);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ShardHeights, LatestCheckpointWithinDepth) {
  ScratchDb db;
  for (std::uint32_t id : {0u, 90u, 95u, 99u})
    ASSERT_TRUE(
        db.conn()
            .execute("INSERT INTO tesmara_tree_checkpoints (checkpoint_id, position) VALUES (:i, NULL)", {{":i", id}})
            .ok());
  struct Case {
    std::uint32_t tip, depth;
    std::optional<std::uint32_t> want;
  };
  // The answer is the highest id at or below tip minus depth: 100 - 3 = 97 finds 95, and 100 - 1 =
  // 99 finds 99 itself. With depth 150 the bound stops at 0 and finds id 0; a wrapped subtraction
  // would have found 99.
  const Case cases[] = {{100, 3, 95}, {100, 1, 99}, {100, 0, 99}, {100, 150, 0}, {94, 5, 0}, {200, 10, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tip) + " " + std::to_string(c.depth));
    EXPECT_EQ(latest_checkpoint_within_depth(db.conn(), ShieldedPool::Tesmara, c.tip, c.depth).value(), c.want);
  }
  // A pool without checkpoints gives an empty value and not an error.
  EXPECT_EQ(latest_checkpoint_within_depth(db.conn(), ShieldedPool::Velmont, 100, 3).value(), std::nullopt);
}

}  // namespace shard_heights_test
}  // namespace dravo_client_sqlite::wallet::commitment_tree::test
