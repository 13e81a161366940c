// The witness check: block ranges behind missing tree data of unspent notes.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/witness_check.hpp"

namespace dravo_client_sqlite::testing {
namespace witness_check_test {

// The size is the number of leaves in the tree once the block is added; nullopt stores NULL. A
// failed ASSERT here leaves only this helper, and the test goes on.
void block(AccountStoreFixture& f, std::uint32_t height, std::optional<std::uint32_t> velmont_size) {
  ASSERT_TRUE(f.conn()
                  .execute("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) "
                           "VALUES (:h, zeroblob(32), 0, x'00', :s)",
                           {{":h", height}, {":s", velmont_size}})
                  .ok());
}

// A level 16 address spans 65536 leaves. Index 0 is filled when block 11 brings the size to 65536,
// giving blocks 10 and 11 with an exclusive end of 12. Index 1 starts at position 65536, so its
// range opens at block 11, whose size equals that, and closes after block 12 with size 70000.
// Index 5 would start at 327680, past every known size, so it has no range. Block 13 has no size
// and extends nothing.
TEST(WitnessCheck, BlockRangeOfATreeAddress) {
  AccountStoreFixture f;
  block(f, 10, 100);
  block(f, 11, 65536);
  block(f, 12, 70000);
  block(f, 13, std::nullopt);
  struct Case {
    std::uint8_t level;
    std::uint64_t index;
    std::optional<wallet::MissingWitnessRange> range;
  };
  for (const Case& c : {Case{16, 0, wallet::MissingWitnessRange{10, 12, 65536}},
                        Case{16, 1, wallet::MissingWitnessRange{11, 13, 70000}}, Case{16, 5, std::nullopt},
                        Case{0, 100, wallet::MissingWitnessRange{10, 11, 100}}}) {
    SCOPED_TRACE(c.index);
    auto r = wallet::block_range_for_tree_address(f.conn(), ShieldedPool::Velmont, c.level, c.index);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.range);
  }
  // The blocks above record no Tesmara size, so the same address has no range in that pool.
  auto other_pool = wallet::block_range_for_tree_address(f.conn(), ShieldedPool::Tesmara, 16, 0);
  ASSERT_TRUE(other_pool.ok());
  EXPECT_FALSE(other_pool->has_value());
}

// A store without accounts is an error, while an account without notes gives an empty list.
TEST(WitnessCheck, NeedsAnAccountAndFindsNothingWithoutNotes) {
  AccountStoreFixture f;
  auto none = wallet::missing_witness_ranges(f.conn(), f.network(), 100);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), WalletStoreError::Kind::AccountUnknown);
  f.add_derived(90, 10);
  auto empty = wallet::missing_witness_ranges(f.conn(), f.network(), 100);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_TRUE(empty->empty());
}

// Block 14 ends with 3 leaves and block 15 with 11, so the note at position 3 is the first leaf of
// block 15.
TEST(WitnessCheck, MissingShardDataOfAnUnspentNoteNamesItsBlocks) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(91, 10);
  block(f, 14, 3);
  block(f, 15, 11);
  block(f, 70000, 70000);  // past the first shard: not where the note's data is
  auto tx = f.conn().query_value<std::int64_t>(
      "INSERT INTO transactions (txid, block, mined_height, min_observed_height) "
      "VALUES (randomblob(32), 15, 15, 15) RETURNING id_tx");
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  ASSERT_TRUE(f.conn()
                  .execute("INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, "
                           "value, rcm, nf, is_change, commitment_tree_position, recipient_key_scope) "
                           "VALUES (:tx, 0, :a, zeroblob(11), 10000, zeroblob(32), randomblob(32), 0, 3, 0)",
                           {{":tx", *tx}, {":a", a.id}})
                  .ok());
  // A checkpoint covering the note, but no shard or cap data behind it.
  ASSERT_TRUE(f.conn().execute("INSERT INTO velmont_tree_checkpoints (checkpoint_id, position) VALUES (15, 10)").ok());

  auto ranges = wallet::missing_witness_ranges(f.conn(), f.network(), 15);
  ASSERT_TRUE(ranges.ok()) << ranges.error().text();
  // Without this check an empty list would pass the loop below untested.
  ASSERT_FALSE(ranges->empty());
  // Each range must touch block 14 or 15 and end before block 70000.
  for (const auto& r : *ranges) {
    EXPECT_LE(r.start, 15u);
    EXPECT_GT(r.end, 14u);
    EXPECT_LT(r.end, 70000u);
  }

  // The note spent by a mined transaction is no longer checked.
  ASSERT_TRUE(f.conn()
                  .execute("INSERT INTO velmont_received_note_spends (velmont_received_note_id, transaction_id) "
                           "SELECT id, :tx FROM velmont_received_notes",
                           {{":tx", *tx}})
                  .ok());
  // The tree data is still missing, so the list is empty only because the note now counts as
  // spent.
  auto after = wallet::missing_witness_ranges(f.conn(), f.network(), 15);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_TRUE(after->empty());
}

}  // namespace witness_check_test
}  // namespace dravo_client_sqlite::testing
