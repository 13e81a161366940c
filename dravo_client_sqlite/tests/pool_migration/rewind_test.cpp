/*
 * Checks that going back to a lower height removes from migrations what was learned above it, on
 * three levels: one plan in memory, the stored migrations, and a truncation of the whole wallet
 * within a transaction. The boundary is the same on each level: facts at the height stay, facts
 * above it go. The stored tests count row updates with a trigger and damage single columns with
 * raw SQL, to show which migrations are read, which are written and how a failure reaches the
 * caller.
 */
#include <gtest/gtest.h>

#include "pool_migration_fixture.hpp"
#include "wallet/pool_migration/rewind.hpp"
#include "wallet/pool_migration/store.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {
namespace pool_migration_rewind_test {

using testing::dump_rows;
using testing::transaction;

using S = MigrationTransactionState;

// Everything else keeps its default, so a mismatch in these tests comes down to the status or the
// transactions.
PoolMigrationPlan plan_of(MigrationStatus status, std::vector<MigrationTransaction> txs) {
  PoolMigrationPlan p;
  p.status = status;
  p.transactions = std::move(txs);
  return p;
}

// Builds on transaction(), which leaves both the marker and the failure height empty, and sets
// them from the arguments.
MigrationTransaction tx_with(std::uint32_t id, S state, std::optional<Unsatisfiable> unsat = std::nullopt,
                             std::optional<std::uint32_t> failure = std::nullopt) {
  auto t = transaction(id, TransferKind{0}, state);
  t.unsatisfiable = unsat;
  t.broadcast_failure_at = failure;
  return t;
}

TEST(PoolMigrationRewind, PlansForgetWhatTheBlocksAboveTheHeightTaught) {
  // The cases pair h with h + 1, so a comparison that is off by one at the boundary fails.
  constexpr std::uint32_t h = 100;
  const Unsatisfiable at_h{h, UnsatisfiableKind::InputsSpent};
  const Unsatisfiable above{h + 1, UnsatisfiableKind::Inherited};
  struct Case {
    const char* name;
    PoolMigrationPlan before;
    PoolMigrationPlan after;
  };
  // A transaction mined above h goes back to broadcast and no further, because it has been sent
  // and only its block is forgotten. A complete plan stays complete only if all its transactions
  // are still mined, which holds trivially for a plan without transactions.
  const std::vector<Case> cases = {
      {"all mined at or below h: unchanged",
       plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(h)), tx_with(1, S::mined(5))}),
       plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(h)), tx_with(1, S::mined(5))})},
      {"mined above h: broadcast again and the plan reopens",
       plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(h)), tx_with(1, S::mined(h + 1))}),
       plan_of(MigrationStatus::InProgress, {tx_with(0, S::mined(h)), tx_with(1, S::broadcast())})},
      {"complete without transactions stays complete", plan_of(MigrationStatus::Complete, {}),
       plan_of(MigrationStatus::Complete, {})},
      {"complete with an unmined transaction reopens even without a change to it",
       plan_of(MigrationStatus::Complete, {tx_with(0, S::proved())}),
       plan_of(MigrationStatus::InProgress, {tx_with(0, S::proved())})},
      {"markers at h stay, above h go",
       plan_of(MigrationStatus::InProgress,
               {tx_with(0, S::signed_(), at_h, h), tx_with(1, S::broadcast(), above, h + 1)}),
       plan_of(MigrationStatus::InProgress, {tx_with(0, S::signed_(), at_h, h), tx_with(1, S::broadcast())})},
      {"only complete reopens",
       plan_of(MigrationStatus::Committed, {tx_with(0, S::mined(h + 7))}),
       plan_of(MigrationStatus::Committed, {tx_with(0, S::broadcast())})},
  };
  for (const auto& c : cases) {
    PoolMigrationPlan p = c.before;
    rewind_plan_to_height(p, h);
    EXPECT_EQ(p, c.after) << c.name;
  }
  // Nothing but markers, mined states and the status changes.
  PoolMigrationPlan rich = testing::rich_plan();
  PoolMigrationPlan rewound = rich;
  // Height 0 puts nearly every recorded fact above the boundary: the transaction mined at 90, the
  // failure at 95 and the markers at 96, 97 and 4,294,967,295.
  rewind_plan_to_height(rewound, 0);
  rich.transactions[0].state = S::broadcast();
  for (auto& t : rich.transactions) {
    // The same rule written out for height 0: the marker at 0 is not above it and stays.
    if (t.unsatisfiable && t.unsatisfiable->at > 0) t.unsatisfiable.reset();
    t.broadcast_failure_at.reset();
  }
  EXPECT_EQ(rewound, rich);
}

class StoredRewind : public testing::PoolMigrationDb {
 protected:
  // Records every rewrite of a migration row while the test runs.
  void watch_rewrites() {
    // The trigger fires for each updated row even if no value changes, so it counts writes and not
    // differences. Being temporary, it belongs to this connection and leaves the wallet's own
    // schema as it was.
    ASSERT_TRUE(conn().execute_batch(
        "CREATE TEMP TABLE rewrites (id INTEGER);"
        "CREATE TEMP TRIGGER watch AFTER UPDATE ON tesmara_harvenel_migrations BEGIN INSERT INTO rewrites VALUES "
        "(new.id); END;"));
  }
  std::vector<std::string> rewrites() { return dump_rows(conn(), "SELECT id FROM rewrites ORDER BY rowid"); }
};

TEST_F(StoredRewind, OnlyLiveMigrationsThatChangedAreRewritten) {
  watch_rewrites();
  const std::int64_t settled = insert_plan(add_account(), plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(90))}));
  // One transaction lies below the height and one above it. The latter also has a marker at 101,
  // so its state and its marker must go in the same rewrite.
  const std::int64_t reopened = insert_plan(
      add_account(), plan_of(MigrationStatus::Complete,
                             {tx_with(0, S::mined(90)), tx_with(3, S::mined(101), Unsatisfiable{101, UnsatisfiableKind::AnchorInvalidated})}));
  const std::int64_t empty_complete = insert_plan(add_account(), plan_of(MigrationStatus::Complete, {}));
  // Terminal migrations are never read, even when their rows are corrupt.
  for (auto status : {MigrationStatus::Failed, MigrationStatus::Superseded, MigrationStatus::Cancelled}) {
    // All three can share one account because terminal migrations take no live slot. The
    // unreadable state set below would make the rewind fail if any of them were read.
    const std::int64_t dead = insert_plan(account_, plan_of(status, {tx_with(0, S::mined(150))}));
    ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migration_transactions SET state = 'garbage' WHERE migration_id = :id",
                               {{":id", dead}}));
  }

  ASSERT_TRUE(rewind_migrations_to_height(conn(), kMigrationTables, 100));
  // The settled and the empty plan are live and are read, but nothing in them changes and so no
  // write may follow.
  EXPECT_EQ(rewrites(), std::vector<std::string>{std::to_string(reopened)});
  const PoolMigrationPlan r = read_ok(reopened);
  EXPECT_EQ(r.status, MigrationStatus::InProgress);
  EXPECT_EQ(r.transactions[1].state, S::broadcast());
  // The txid, bytes of 0xA3 for id 3, is kept, so the transaction can still be recognized if it is
  // mined again.
  EXPECT_EQ(r.transactions[1].txid, transaction(3, TransferKind{0}, S::broadcast()).txid);
  // Reads the columns directly, because equality of states ignores the height unless the state is
  // mined and would hide a leftover mined_height.
  EXPECT_EQ(dump_rows(conn(), "SELECT state, mined_height, unsatisfiable_at, unsatisfiable_kind FROM "
                              "tesmara_harvenel_migration_transactions WHERE migration_id = " +
                                  std::to_string(reopened) + " AND transfer_id = 3"),
            std::vector<std::string>{"broadcast|NULL|NULL|NULL"});
  EXPECT_EQ(read_ok(settled).status, MigrationStatus::Complete);
  EXPECT_EQ(read_ok(empty_complete).status, MigrationStatus::Complete);

  // A second rewind to the same height finds nothing left to change.
  ASSERT_TRUE(rewind_migrations_to_height(conn(), kMigrationTables, 100));
  // Still the single rewrite from the first call.
  EXPECT_EQ(rewrites().size(), 1u);
}

TEST_F(StoredRewind, ACorruptLiveMigrationBlocksTheRewind) {
  const std::int64_t good = insert_plan(add_account(), plan_of(MigrationStatus::InProgress, {tx_with(0, S::mined(150))}));
  // Complete is not a terminal status, so this plan must be read, and its unreadable state fails
  // the call.
  const std::int64_t bad = insert_plan(add_account(), plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(150))}));
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migration_transactions SET state = 'lost' WHERE migration_id = :id",
                             {{":id", bad}}));

  auto r = rewind_migrations_to_height(conn(), kMigrationTables, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail(), "state");

  // The wallet-level entry point reports the same failure in the wallet's error type.
  auto store = rewind_pool_migrations(conn(), 100);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), WalletStoreError::Kind::CorruptedData);
  EXPECT_EQ(store.error().text(), "Data DB is corrupted: pool-migration store: corrupt stored value for state");

  // A column that fails its conversion stays an SQLite failure.
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migration_transactions SET state = 'mined', txid = x'00' WHERE "
                             "migration_id = :id",
                             {{":id", bad}}));
  store = rewind_pool_migrations(conn(), 100);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), WalletStoreError::Kind::DbError);
  (void)good;
}

// The store's truncation with the pool-migration step plugged in, the tree steps left out (no blocks are
// stored, so no tree is touched).
TruncationSteps steps() {
  TruncationSteps s;
  // ADD_FAILURE records the failure without leaving the function, so the callback can still return
  // the value its signature needs.
  s.rewind_tree_to_checkpoint = [](sql::Connection&, ShieldedPool, RewindHeight) -> StoreResult<bool> {
    ADD_FAILURE() << "no tree is truncated";
    return true;
  };
  s.rebuild_tree_from_roots = [](sql::Connection&, ShieldedPool, RewindHeight) -> StoreResult<platform::Unit> {
    ADD_FAILURE() << "no tree is rebuilt";
    return platform::Unit{};
  };
  // The one real step, so the tests below run the same function that the earlier test calls
  // directly.
  s.rewind_pool_migrations = &rewind_pool_migrations;
  return s;
}

TEST_F(StoredRewind, TruncatingTheWalletRewindsItsMigrationsOrFailsWithoutChange) {
  // The queue reaches beyond the truncation height of 120.
  set_scan_queue_end(200);
  const std::int64_t id = insert_plan(account_, plan_of(MigrationStatus::Complete, {tx_with(0, S::mined(150))}));
  {
    auto tx = conn().transaction();
    ASSERT_TRUE(tx);
    auto r = truncate_to_height(tx->conn(), db_.db().network(), 120, 120, steps());
    ASSERT_TRUE(r) << r.error().text();
    // The truncation works inside the caller's transaction, and its effects last only through this
    // commit.
    ASSERT_TRUE(tx->commit());
  }
  // The transaction was mined at 150, above 120, so the plan is open again.
  EXPECT_EQ(read_ok(id).status, MigrationStatus::InProgress);
  EXPECT_EQ(read_ok(id).transactions[0].state, S::broadcast());

  // A corrupt live migration: the truncation fails, and the caller's rollback keeps the
  // scan queue as it was.
  const std::int64_t other = insert_plan(add_account(), plan_of(MigrationStatus::Planning, {}));
  // The plan has no transactions to rewind, but it is live and so is still read, and the reader
  // refuses this threshold.
  ASSERT_TRUE(conn().execute("UPDATE tesmara_harvenel_migrations SET replan_threshold = 150 WHERE id = :id", {{":id", other}}));
  const auto queue = dump_rows(conn(), "SELECT * FROM scan_queue");
  {
    // The enclosing block matters: the transaction must have ended before the queue is read again,
    // because this connection would otherwise see its own uncommitted changes.
    auto tx = conn().transaction();
    ASSERT_TRUE(tx);
    auto r = truncate_to_height(tx->conn(), db_.db().network(), 50, 50, steps());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Data DB is corrupted: pool-migration store: corrupt stored value for replan_threshold");
  }
  EXPECT_EQ(dump_rows(conn(), "SELECT * FROM scan_queue"), queue);
}

// Reopening a completed plan must not give its account a second live migration: the newest plan of
// the account keeps the live slot and a reopened older one is kept as superseded, rewound.
TEST_F(StoredRewind, AReopenedPlanNeverMakesASecondLiveMigration) {
  using MS = MigrationStatus;
  struct Row {
    MS status;
    std::uint32_t mined;  // height of the plan's one transaction
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;  // one account, inserted oldest first
    // Expected statuses after truncating to 120, by the same index as the rows.
    std::vector<MS> want;
  };
  // In the third case both plans lie above 120 and would both reopen. The one inserted later
  // becomes in progress and the older one is superseded. In the fourth the older plan was mined at
  // 90, so it never reopens and does not compete for the slot.
  const std::vector<Case> cases = {
      {"a newer planning migration stays live", {{MS::Complete, 150}, {MS::Planning, 150}},
       {MS::Superseded, MS::Planning}},
      {"a newer in-progress migration stays live", {{MS::Complete, 150}, {MS::InProgress, 90}},
       {MS::Superseded, MS::InProgress}},
      {"of two reopened plans the newer is live", {{MS::Complete, 150}, {MS::Complete, 160}},
       {MS::Superseded, MS::InProgress}},
      {"a plan that stays complete leaves the newer one alone", {{MS::Complete, 90}, {MS::Complete, 150}},
       {MS::Complete, MS::InProgress}},
      {"an older terminal plan takes no slot", {{MS::Failed, 150}, {MS::Complete, 150}},
       {MS::Failed, MS::InProgress}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new account for each case, since the live slot belongs to an account and the rows of
    // earlier cases stay in the database.
    const std::int64_t account = add_account();
    std::vector<std::int64_t> ids;
    for (const Row& r : c.rows) ids.push_back(insert_plan(account, plan_of(r.status, {tx_with(0, S::mined(r.mined))})));
    auto tx = conn().transaction();
    ASSERT_TRUE(tx);
    auto r = truncate_to_height(tx->conn(), db_.db().network(), 120, 120, steps());
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(tx->commit());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const PoolMigrationPlan p = read_ok(ids[i]);
      EXPECT_EQ(p.status, c.want[i]) << "migration " << i;
      // The chain facts are rewound whatever status the plan ends in; terminal plans are not touched.
      if (c.rows[i].status != MS::Failed) {
        EXPECT_EQ(p.transactions[0].state, c.rows[i].mined > 120 ? S::broadcast() : S::mined(c.rows[i].mined));
      }
    }
  }
}

}  // namespace pool_migration_rewind_test
}  // namespace dravo_client_sqlite::wallet::pool_migration
