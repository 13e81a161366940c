/*
 * Tests the scan queue, a table of block ranges with a priority each, from single rows up to
 * merging, reading and truncation. Ranges include their start and exclude their end, and the chain
 * tip is derived from the end of the queue, so many tests set the tip just by writing a row. Most
 * tests store rows through ScanDb, call one function and compare the resulting queue or value.
 * Expected rows use the numeric codes, in which a higher number is more urgent.
 */
#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {
namespace scan_queue_test {

using testing::QueueRow;
using testing::ScanDb;
using testing::show_rows;
using P = ScanPriority;
using K = WalletStoreError::Kind;

// The codes are stored in the database, so the mapping has to hold in both directions for existing
// rows to keep their meaning.
TEST(ScanQueueRows, PriorityCodes) {
  const std::pair<std::int64_t, P> known[] = {{0, P::Ignored},  {10, P::Scanned},   {20, P::Historic},
                                              {30, P::OpenAdjacent}, {40, P::FoundNote}, {50, P::ChainTip},
                                              {60, P::Verify}};
  for (const auto& [code, p] : known) {
    EXPECT_EQ(scan_priority_from_code(code).value(), p) << code;
    EXPECT_EQ(scan_priority_code(p), code);
  }
  // Covers values between two codes, past the highest and below zero: none may be rounded to a
  // neighbour.
  for (std::int64_t bad : {5, 35, 61, 70, -10, 15}) {
    auto r = scan_priority_from_code(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), K::CorruptedData);
    EXPECT_EQ(r.error().detail(), "scan priority not recognized: " + std::to_string(bad));
  }
}

TEST(ScanQueueRows, WriteReadAndFindAtHeight) {
  ScanDb db;
  const std::vector<ScanRange> ranges = {{10, 20, P::Historic}, {20, 20, P::Scanned}, {20, 30, P::ChainTip}};
  ASSERT_TRUE(insert_scan_queue_rows(db.conn(), ranges));
  // The range 20..20 contains no block and is left out, so two of the three ranges become rows.
  EXPECT_EQ(db.queue(), (std::vector<QueueRow>{{10, 20, 20}, {20, 30, 50}}));

  db.set_queue({{100, 200, 40}});
  auto row = db.conn().query_row<ScanRange>("SELECT block_range_start, block_range_end, priority FROM scan_queue", {},
                                            [](const sql::Row& r) -> sql::SqlResult<ScanRange> {
                                              auto v = read_scan_range_row(r);
                                              return v.value();
                                            });
  EXPECT_EQ(row.value().text(), "FoundNote(100..200)");

  struct Case {
    std::vector<QueueRow> rows;
    bool found;
  };
  // Looks for height 150. A row starting at 150 contains it, but one ending at 150 does not,
  // because the end is exclusive; an empty queue reports no rows.
  const Case cases[] = {{{{100, 200, 20}}, true}, {{{150, 300, 20}}, true}, {{{50, 150, 20}}, false}, {{}, false}};
  for (const auto& c : cases) {
    db.set_queue(c.rows);
    for (ShieldedPool pool : {ShieldedPool::Tesmara, ShieldedPool::Harvenel}) {
      auto r = find_scan_range_at_height(db.conn(), pool, 150);
      EXPECT_EQ(r.ok(), c.found) << show_rows(c.rows);
      if (c.found) EXPECT_EQ(*r, c.rows[0]);
      else EXPECT_EQ(r.error().kind, sql::SqlError::Kind::QueryReturnedNoRows);
    }
  }
}

// Each case stores the old rows, replaces what the query range touches, and compares the whole
// queue. Equal neighbours merge, and where two priorities overlap the result depends on both of
// them and on the overwrite flag.
TEST(ScanQueueUpdate, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::vector<QueueRow> before;
    BlockRange query;
    std::vector<ScanRange> ranges;
    bool overwrite;
    std::vector<QueueRow> after;
  };
  // Scanned blocks resist ChainTip unless overwrite is set: 50..150 over a scanned 0..100 changes
  // only 100..150 without the flag, but all of 50..150 with it. Verify replaces scanned blocks
  // even without it. Blocks between the joined ranges that no row covers become Historic: with
  // 0..10 stored and 30..40 new, 10..30 gets code 20. A stored row that does not touch the query
  // is not joined, so the gap beside it stays open.
  const std::vector<Case> cases = {
      {"empty table", {}, {100, 200}, {{100, 200, P::Historic}}, false, {{100, 200, 20}}},
      {"touching row merges", {{0, 100, 10}}, {100, 150}, {{100, 150, P::Scanned}}, false, {{0, 150, 10}}},
      {"scanned inside historic",
       {{0, 100, 20}},
       {50, 60},
       {{50, 60, P::Scanned}},
       false,
       {{0, 50, 20}, {50, 60, 10}, {60, 100, 20}}},
      {"chain tip over scanned", {{0, 100, 10}}, {50, 150}, {{50, 150, P::ChainTip}}, false,
       {{0, 100, 10}, {100, 150, 50}}},
      {"chain tip over scanned, overwrite", {{0, 100, 10}}, {50, 150}, {{50, 150, P::ChainTip}}, true,
       {{0, 50, 10}, {50, 150, 50}}},
      {"verify over scanned", {{0, 100, 10}}, {90, 110}, {{90, 110, P::Verify}}, false, {{0, 90, 10}, {90, 110, 60}}},
      {"lower priority changes nothing", {{0, 100, 50}}, {50, 80}, {{50, 80, P::Historic}}, false, {{0, 100, 50}}},
      {"empty new range, gap filled",
       {{0, 10, 10}, {20, 30, 10}},
       {0, 30},
       {{10, 10, P::Scanned}},
       false,
       {{0, 10, 10}, {10, 20, 20}, {20, 30, 10}}},
      {"touching row, gap filled",
       {{0, 10, 10}},
       {10, 40},
       {{30, 40, P::ChainTip}},
       false,
       {{0, 10, 10}, {10, 30, 20}, {30, 40, 50}}},
      {"rows outside the query stay", {{0, 10, 10}, {50, 60, 20}}, {20, 30}, {{20, 30, P::ChainTip}}, false,
       {{0, 10, 10}, {20, 30, 50}, {50, 60, 20}}},
  };
  for (const auto& c : cases) {
    // A new database per case keeps rows left by one case out of the next.
    ScanDb db;
    db.set_queue(c.before);
    auto r = replace_scan_queue_ranges(db.conn(), c.query, c.ranges, c.overwrite);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(show_rows(db.queue()), show_rows(c.after)) << c.name;
  }
}

TEST(ScanQueueUpdate, NothingSelectedNothingGivenWritesNothingAndBadCodesFail) {
  ScanDb db;
  // Turns the deletion of any queue row into an error, so the call below can succeed only if it
  // removes nothing.
  db.exec(
      "CREATE TEMP TRIGGER no_delete BEFORE DELETE ON scan_queue BEGIN SELECT RAISE(ABORT, 'delete ran'); END");
  // This also runs a DELETE, which passes because the queue is still empty and a row trigger does
  // not fire without rows.
  db.set_queue({{500, 600, 20}});
  EXPECT_TRUE(replace_scan_queue_ranges(db.conn(), {0, 100}, {}, false));
  // Has to go before the next set_queue, which now has a row to delete.
  db.exec("DROP TRIGGER no_delete");

  // Code 35 belongs to no priority, so the stored row cannot be read for merging. The call must
  // fail before it changes the queue, which the last check confirms.
  db.set_queue({{0, 100, 35}});
  auto r = replace_scan_queue_ranges(db.conn(), {50, 150}, std::vector<ScanRange>{{50, 150, P::ChainTip}}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Data DB is corrupted: scan priority not recognized: 35");
  EXPECT_EQ(db.queue(), (std::vector<QueueRow>{{0, 100, 35}}));
}

TEST(ScanQueueUpdate, RescanRequests) {
  ScanDb db;
  db.set_queue({{0, 100, 10}, {100, 200, 50}});
  // The first range lies in scanned blocks and is cut out as Historic, splitting that row in
  // three. The second lies inside ChainTip, which outranks Historic, so it leaves no trace.
  const BlockRange ranges[] = {{20, 30}, {150, 160}};
  ASSERT_TRUE(queue_scan_ranges(db.conn(), ranges, P::Historic, true));
  EXPECT_EQ(show_rows(db.queue()),
            show_rows({{0, 20, 10}, {20, 30, 20}, {30, 100, 10}, {100, 200, 50}}));
  // An empty list is a valid request that does nothing, unlike a range whose start lies above its
  // end.
  ASSERT_TRUE(queue_scan_ranges(db.conn(), {}, P::Verify, true));
  const BlockRange inverted[] = {{50, 40}};
  auto r = queue_scan_ranges(db.conn(), inverted, P::Verify, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::CorruptedData);
}

TEST(ScanQueueReads, ChainHeightsAndBirthday) {
  ScanDb db;
  EXPECT_EQ(chain_tip_height(db.conn()).value(), std::nullopt);
  EXPECT_EQ(next_block_height(db.conn()).value(), std::nullopt);
  // With an empty queue there is no tip to compare with, so this is an error and not an empty
  // result.
  auto mined = mined_height_at_tip(db.conn(), std::array<std::uint8_t, 32>{});
  ASSERT_FALSE(mined);
  EXPECT_EQ(mined.error().kind(), K::ChainHeightUnknown);
  EXPECT_EQ(mined.error().text(), "Chain height unknown; please call `update_chain_tip`");

  // The tip is the last block inside the queue: an end of 1000 gives tip 999 and next block 1000.
  db.set_queue({{1, 1000, 10}});
  EXPECT_EQ(chain_tip_height(db.conn()).value(), 999u);
  EXPECT_EQ(next_block_height(db.conn()).value(), 1000u);
  // A tip of zero is a real height and must not be confused with having no tip.
  db.set_queue({{0, 1, 10}});
  EXPECT_EQ(chain_tip_height(db.conn()).value(), 0u);
  EXPECT_EQ(next_block_height(db.conn()).value(), 1u);

  // No accounts: no birthday and no fully scanned height.
  db.set_queue({{400, 800, 10}});
  EXPECT_EQ(wallet_birthday(db.conn()).value(), std::nullopt);
  EXPECT_EQ(fully_scanned_height(db.conn()).value(), std::nullopt);
  // The lowest birthday counts, whatever the order of adding. The scanned row 400..800 contains
  // 500, so scanning is complete up to 799.
  db.add_account(700);
  db.add_account(500);
  EXPECT_EQ(wallet_birthday(db.conn()).value(), 500u);
  EXPECT_EQ(fully_scanned_height(db.conn()).value(), 799u);
  // The row now starts above the birthday, leaving 500..600 unscanned, so no height counts as
  // fully scanned.
  db.set_queue({{600, 800, 10}});
  EXPECT_EQ(fully_scanned_height(db.conn()).value(), std::nullopt);
  // Covering the birthday is not enough: the row is Historic, not Scanned.
  db.set_queue({{400, 800, 20}});
  EXPECT_EQ(fully_scanned_height(db.conn()).value(), std::nullopt);

  EXPECT_EQ(block_height_extrema(db.conn()).value(), std::nullopt);
  db.add_block(7);
  EXPECT_EQ(block_height_extrema(db.conn()).value(), (std::pair<Height, Height>{7, 7}));
}

TEST(ScanQueueReads, MinedHeightAtTip) {
  ScanDb db;
  db.set_queue({{0, 101, 10}});  // tip 100
  // Only a height at or below the tip is returned. One above it, a null height and an unknown txid
  // all give no value rather than an error.
  db.add_tx(1, 100);
  db.add_tx(2, 101);
  db.add_tx(3, std::nullopt);
  auto at = [&](std::uint8_t b) {
    std::array<std::uint8_t, 32> t;
    t.fill(b);
    return mined_height_at_tip(db.conn(), t).value();
  };
  EXPECT_EQ(at(1), 100u);
  EXPECT_EQ(at(2), std::nullopt);
  EXPECT_EQ(at(3), std::nullopt);
  EXPECT_EQ(at(9), std::nullopt);
}

TEST(ScanQueueReads, SuggestScanRanges) {
  ScanDb db;
  // Two rows each of Verify and ChainTip show the tie rule: higher priority first, then the later
  // start, so 50..60 comes before 20..30. The minimum of ChainTip drops codes 0 and 20.
  db.set_queue({{0, 10, 0}, {10, 20, 50}, {20, 30, 60}, {30, 40, 50}, {40, 50, 20}, {50, 60, 60}});
  auto show = [](const std::vector<ScanRange>& rs) {
    std::string s;
    for (const auto& r : rs) {
      s += r.text();
      s += ' ';
    }
    return s;
  };
  EXPECT_EQ(show(suggest_scan_ranges(db.conn(), P::ChainTip).value()),
            "Verify(50..60) Verify(20..30) ChainTip(30..40) ChainTip(10..20) ");
  // Ignored has the lowest code, so using it as the minimum returns all six rows.
  EXPECT_EQ(suggest_scan_ranges(db.conn(), P::Ignored).value().size(), 6u);
  // Only codes the filter selects are read: -10 lies below every minimum.
  for (std::int64_t bad : {15, 70}) {
    db.set_queue({{0, 10, bad}});
    auto r = suggest_scan_ranges(db.conn(), P::Ignored);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "scan priority not recognized: " + std::to_string(bad));
  }
}

TEST(ScanQueueReads, MaxCheckpointedHeightIgnoresHarvenel) {
  struct Case {
    std::vector<std::uint32_t> velmont, tesmara, harvenel;
    std::optional<Height> want;
  };
  // The pool whose newest usable checkpoint is lower decides: Velmont 90 and Tesmara 95 give 90. A
  // pool without checkpoints does not hold the other back, and Harvenel checkpoints neither supply
  // a height nor lower it.
  const Case cases[] = {
      {{80, 90}, {95}, {}, 90},
      {{80, 90}, {}, {}, 90},
      {{}, {}, {}, std::nullopt},
      {{}, {}, {50, 60}, std::nullopt},
      {{90}, {85}, {10}, 85},
      {{99}, {}, {}, std::nullopt},  // within the depth of 3 below tip 100, 99 is too high
  };
  for (const auto& c : cases) {
    ScanDb db;
    for (auto h : c.velmont) db.add_checkpoint(ShieldedPool::Velmont, h);
    for (auto h : c.tesmara) db.add_checkpoint(ShieldedPool::Tesmara, h);
    for (auto h : c.harvenel) db.add_checkpoint(ShieldedPool::Harvenel, h);
    EXPECT_EQ(max_checkpointed_height(db.conn(), 100, 3).value(), c.want);
  }
}

TEST(ScanQueueTruncation, DeleteScanRanges) {
  struct Case {
    std::vector<QueueRow> before;
    Height tip;
    std::vector<QueueRow> after;
  };
  // Rows starting above the tip are removed, and a row reaching past it is cut to end at tip + 1:
  // with tip 99, 50..120 becomes 50..100. The largest 32-bit height is included because adding one
  // in 32 bits would wrap to zero and empty the queue.
  const Case cases[] = {
      {{{0, 50, 10}, {50, 100, 20}, {100, 150, 50}}, 99, {{0, 50, 10}, {50, 100, 20}}},
      {{{0, 50, 10}, {50, 120, 20}}, 99, {{0, 50, 10}, {50, 100, 20}}},
      {{{0, 50, 10}, {50, 120, 20}}, 4294967295u, {{0, 50, 10}, {50, 120, 20}}},
      {{{200, 300, 20}}, 149, {}},
      {{{0, 100, 10}, {100, 300, 50}}, 149, {{0, 100, 10}, {100, 150, 50}}},
  };
  for (const auto& c : cases) {
    ScanDb db;
    db.set_queue(c.before);
    ASSERT_TRUE(delete_scan_ranges(db.conn(), c.tip));
    EXPECT_EQ(show_rows(db.queue()), show_rows(c.after)) << show_rows(c.before) << " tip " << c.tip;
  }
}

}  // namespace scan_queue_test
}  // namespace dravo_client_sqlite::wallet
