/*
 * Checks how the scan queue is rewritten when a range has been scanned and when the chain tip
 * moves. Each case sets up accounts, shards, blocks and queue rows, makes one update and compares
 * the whole queue, so splitting, merging and priority rules are all visible in the expected rows.
 * Ranges exclude their end. The priorities that matter most are 10 for scanned, 40 around found
 * notes, 50 for the chain tip and 60 for verification.
 */
#include <gtest/gtest.h>

#include <random>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {
namespace chain_tip_test {

using testing::QueueRow;
using testing::ScanDb;
using testing::show_rows;
using dravo_protocol::WalletNetwork;

constexpr ShieldedPool kAll[] = {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel};

// Each upgrade is active from height 1 except Velmont, which has no height at all, so code that
// needs a Velmont starting point must cope without one.
WalletNetwork without_velmont() {
  WalletNetwork::RegtestHeights h;
  h.fill(1u);
  h[static_cast<std::size_t>(dravo_protocol::NetworkUpgrade::Velmont)] = std::nullopt;
  return WalletNetwork::regtest(h);
}

TEST(ScanCompletion, RecordScannedRangeTable) {
  struct Case {
    const char* name;
    WalletNetwork network;
    std::optional<Height> birthday;
    std::vector<QueueRow> before;
    std::vector<std::pair<std::uint64_t, std::optional<Height>>> velmont_shards;  // index, end height
    std::vector<NotePosition> notes;
    std::vector<QueueRow> after;
  };
  // The first leaf position of shard 3, since a shard holds 2^16 leaves; the shard index of a note
  // is its position shifted right by 16.
  const std::uint64_t shard3 = std::uint64_t{3} << 16;
  // Each case scans 100 to 200. A note widens the range to its whole shard: shard 3 starts at the
  // end height of shard 2, 80, and ends one past its own end height, 250, giving 251. The parts
  // outside the scanned range get priority 40. The start is never below the birthday, so 90
  // replaces 80, and shard 0, having no predecessor, starts at the activation height. An unknown
  // start or end leaves that side unextended.
  const std::vector<Case> cases = {
      {"no notes", testing::test_network(), std::nullopt, {{0, 100, 10}, {100, 300, 50}}, {}, {},
       {{0, 200, 10}, {200, 300, 50}}},
      {"note in shard 3", testing::test_network(), 50, {}, {{2, 80}, {3, 250}}, {{0, shard3 + 5}},
       {{80, 100, 40}, {100, 200, 10}, {200, 251, 40}}},
      {"not below the birthday", testing::test_network(), 90, {}, {{2, 80}, {3, 250}}, {{0, shard3}},
       {{90, 100, 40}, {100, 200, 10}, {200, 251, 40}}},
      {"shard 0 from the activation height", testing::test_network(), std::nullopt, {}, {{0, 300}}, {{0, 7}},
       {{1, 100, 40}, {100, 200, 10}, {200, 301, 40}}},
      {"shard 0, birthday above the activation", testing::test_network(), 60, {}, {{0, 300}}, {{0, 7}},
       {{60, 100, 40}, {100, 200, 10}, {200, 301, 40}}},
      {"shard 0 without the activation height", without_velmont(), std::nullopt, {}, {{0, 300}}, {{0, 7}},
       {{100, 200, 10}, {200, 301, 40}}},
      {"shard end unknown", testing::test_network(), 50, {}, {{2, 80}, {3, std::nullopt}}, {{0, shard3}},
       {{80, 100, 40}, {100, 200, 10}}},
  };
  for (const auto& c : cases) {
    ScanDb db(c.network);
    if (c.birthday) db.add_account(*c.birthday);
    db.set_queue(c.before);
    for (const auto& [i, e] : c.velmont_shards) db.add_shard(ShieldedPool::Velmont, i, e);
    // The range must be marked scanned and the surroundings queued in this one call; the cases
    // with an empty queue show that it needs no existing rows.
    auto r = record_scanned_range(db.conn(), db.network(), {100, 200}, c.notes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(show_rows(db.queue()), show_rows(c.after)) << c.name;
  }
}

TEST(ScanCompletion, ExtensionChainsThroughThePools) {
  // A Tesmara note widens the Velmont result further; a Harvenel note (any pool number above 1) too.
  ScanDb db;
  // Velmont shard 0 moves the start down to 1, but its end, 151, lies inside the scanned range.
  // Tesmara shard 2 would cover 90 to 261, which moves only the end, and Harvenel shard 0 then
  // moves it to 401. The outermost bounds survive.
  db.add_shard(ShieldedPool::Velmont, 0, 150);
  db.add_shard(ShieldedPool::Tesmara, 1, 90);
  db.add_shard(ShieldedPool::Tesmara, 2, 260);
  db.add_shard(ShieldedPool::Harvenel, 0, 400);
  const NotePosition notes[] = {{0, 1}, {1, std::uint64_t{2} << 16}, {7, 3}};
  ASSERT_TRUE(record_scanned_range(db.conn(), db.network(), {100, 200}, notes));
  EXPECT_EQ(show_rows(db.queue()), show_rows({{1, 100, 40}, {100, 200, 10}, {200, 401, 40}}));
}

TEST(ScanCompletion, StabilisesWitnessesBelowThePruningFloor) {
  ScanDb db;
  db.add_account(1);
  const auto tx = db.add_tx(1, 10);
  db.add_note(ShieldedPool::Velmont, tx, 5);                          // shard 0, complete at 20
  db.add_note(ShieldedPool::Velmont, tx, (std::uint64_t{1} << 16));  // shard 1, complete at 120
  db.add_note(ShieldedPool::Velmont, tx, std::nullopt);
  db.add_shard(ShieldedPool::Velmont, 0, 20);
  db.add_shard(ShieldedPool::Velmont, 1, 120);
  // Blocks up to 150 are stored and the queue covers the same heights, so scanning 100 to 151
  // leaves no unscanned gap below the tip.
  for (Height h = 1; h <= 150; ++h) db.add_block(h);
  db.set_queue({{1, 100, 10}, {100, 151, 20}});
  // Floor 150 - 99 = 51: only shard 0 qualifies.
  ASSERT_TRUE(record_scanned_range(db.conn(), db.network(), {100, 151}, {}));
  // The note in shard 1 stays unmarked because that shard was completed at 120, above the floor of
  // 51. A note without a position belongs to no shard and stays unmarked as well.
  EXPECT_EQ(testing::dump_rows(db.conn(), "SELECT commitment_tree_position, witness_stabilized FROM "
                                          "velmont_received_notes ORDER BY id"),
            (std::vector<std::string>{"5|1", "65536|0", "NULL|0"}));
}

TEST(ChainTip, UpdateTable) {
  struct Case {
    const char* name;
    std::optional<Height> birthday;
    std::optional<Height> highest_scanned;
    std::optional<Height> shard_end;  // every pool complete up to here
    Height tip;
    std::vector<QueueRow> after;
  };
  // The queue ends one past the tip. With shard data, the tip range starts at the shard end
  // height; without it, work resumes after the highest scanned block, or from the birthday if
  // there is none. Far behind the tip, the ten blocks after the highest scanned one get priority
  // 60: 400000 gives 400001 to 400011. At 499900, exactly 100 below the tip, no such range
  // appears.
  const std::vector<Case> cases = {
      {"no accounts, no blocks", std::nullopt, std::nullopt, std::nullopt, 500000, {{419200, 500001, 0}}},
      {"recovery from the birthday", 450000, std::nullopt, std::nullopt, 500000, {{450000, 500001, 20}}},
      {"close to the tip", 400000, 499990, 499000, 500000, {{499000, 500001, 50}}},
      {"far behind: verify first",
       300000,
       400000,
       390000,
       500000,
       {{390000, 400001, 50}, {400001, 400011, 60}, {400011, 500001, 50}}},
      {"verify range empty at the stable height", 300000, 499900, 499000, 500000, {{499000, 500001, 50}}},
      {"scanned without shard data", 300000, 400000, std::nullopt, 500000, {{400001, 500001, 20}}},
      {"tip below the highest scanned block", 300000, 490000, std::nullopt, 480000, {}},
      {"tip below the Velmont activation", std::nullopt, std::nullopt, std::nullopt, 1000, {}},
      // Callers should not report a tip below the birthday; the entries that would end before they
      // start are skipped instead of ending the task.
      {"tip below the birthday", 600000, std::nullopt, std::nullopt, 500000, {}},
      {"tip below the birthday, with shard data", 600000, std::nullopt, 499000, 500000, {}},
  };
  for (const auto& c : cases) {
    ScanDb db(WalletNetwork::main());
    if (c.birthday) db.add_account(*c.birthday);
    if (c.highest_scanned) db.add_block(*c.highest_scanned);
    // The three pools get the same end height, so the expected start does not depend on how
    // differing pool ends would be combined.
    if (c.shard_end)
      for (ShieldedPool p : kAll) db.add_shard(p, 0, *c.shard_end);
    auto r = update_chain_tip(db.conn(), db.network(), c.tip);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    // The rows written by the block above are not part of the queue; only the queue is compared.
    EXPECT_EQ(show_rows(db.queue()), show_rows(c.after)) << c.name;
    // Idempotent for an unchanged tip.
    ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), c.tip));
    EXPECT_EQ(show_rows(db.queue()), show_rows(c.after)) << c.name << " (again)";
  }
}

// Success with an empty queue is expected here: the missing activation height is not an error, and
// the account birthday alone does not start a range.
TEST(ChainTip, NothingWithoutAVelmontActivation) {
  ScanDb db(without_velmont());
  db.add_account(10);
  ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), 1000));
  EXPECT_TRUE(db.queue().empty());
}

TEST(ChainTip, VerifyOutranksScannedWhileChainTipLeavesScannedAlone) {
  ScanDb db(WalletNetwork::main());
  db.add_account(300000);
  db.add_block(400000);
  for (ShieldedPool p : kAll) db.add_shard(p, 0, 390000);
  // The scanned row reaches past the highest stored block, 400000, and the next row starts inside
  // the ten-block verification range. The update therefore has to cut both rows, at 400001 and at
  // 400011.
  db.set_queue({{300000, 400005, 10}, {400005, 400020, 40}});
  ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), 500000));
  // ChainTip does not replace Scanned; Verify replaces Scanned and FoundNote; ChainTip outranks the rest
  // of the FoundNote range.
  EXPECT_EQ(show_rows(db.queue()), show_rows({{300000, 400001, 10}, {400001, 400011, 60}, {400011, 500001, 50}}));
}

}  // namespace chain_tip_test
}  // namespace dravo_client_sqlite::wallet
